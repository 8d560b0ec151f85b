// Figure 5, the console: one full 2048-byte chunk of 40-byte lines (38
// characters, CR LF) delivered to the real window's receive handler
// (TForm1::SerialDriverReceiveData: line assembly, the console's conversion
// and append, its repaint and the line count), offscreen, into a console
// already holding most of its 500 lines; the posted events that follow (the
// deferred paints and scroll-bar updates) are handled inside the timing, as
// the event loop does right after the handler. CPU time of the GUI thread.
//
// References in the same run: the same lines appended to a plain
// QPlainTextEdit of the same size and font (appendPlainText, one repaint),
// and the text conversion alone.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QPlainTextEdit>
#include <QWindow>

#include <benchmark/benchmark.h>

#include "window-qt/ConsoleMemo.h"
#include "window-qt/DisplayText.h"
#include "window-qt/monu.h"
#include "bench/BenchSupport.h"
#include "tests/support/PtyPair.h"

namespace {

constexpr std::size_t kChunk = 2048;
constexpr int kLinesBefore = 440;    // the chunk brings it to 491 lines, just short of the limit
constexpr int kLinesCrossing = 460;  // the chunk takes it past 500: the console is emptied

// Line n of the board's output: 38 characters and CR LF.
std::string BoardLine(long n) {
    char text[48];
    std::snprintf(text, sizeof text, "[%06ld] flash block erased, OKAY 0x%04lX\r\n", n % 1000000, n & 0xFFFF);
    std::string line(text);
    line.resize(38, '.');
    return line + "\r\n";
}

// The byte stream cut into full chunks, as the driver delivers them when a
// tick finds a full input buffer.
class Stream {
public:
    std::string NextChunk() {
        while (buffer_.size() < kChunk) buffer_ += BoardLine(next_++);
        std::string chunk = buffer_.substr(0, kChunk);
        buffer_.erase(0, kChunk);
        return chunk;
    }

private:
    std::string buffer_;
    long next_ = 0;
};

QString FilledText(int lines) {
    QString text;
    for (int i = 0; i < lines; ++i) {
        std::string line = BoardLine(900000 + i);
        line.resize(38);
        text += QString::fromStdString(line) + QLatin1Char('\n');
    }
    return text;
}

void SettleEvents() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool ShowAndWait(QWidget& widget) {
    widget.show();
    for (int i = 0; i < 200; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (widget.windowHandle() && widget.windowHandle()->isExposed()) return true;
    }
    return false;
}

struct Window {
    PrivateDeviceMap map;
    std::unique_ptr<TForm1> form;
    Window() {
        map.Map(1, "/nonexistent/orba-bench-console");  // no port: no ticks, no beeps from the line
        form = std::make_unique<TForm1>();
    }
};

void Prepare(TConsoleMemo& memo, int lines) {
    memo.setPlainText(FilledText(lines));
    memo.moveCursor(QTextCursor::End);
    benchmark::DoNotOptimize(memo.LineCount());  // every block laid out, as after the chunks that filled it
    memo.viewport()->repaint();
    SettleEvents();
}

void RunWindow(benchmark::State& state, int linesBefore) {
    Window window;
    if (!ShowAndWait(*window.form)) {
        state.SkipWithError("the window was not exposed");
        return;
    }
    Stream stream;
    std::int64_t cleared = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Prepare(*window.form->RxMemo, linesBefore);
        const std::string chunk = stream.NextChunk();
        state.ResumeTiming();
        window.form->SerialDriverReceiveData(nullptr, chunk.data(), static_cast<std::int32_t>(chunk.size()));
        SettleEvents();
        state.PauseTiming();
        if (window.form->RxMemo->LineCount() < linesBefore) ++cleared;
        state.ResumeTiming();
    }
    state.counters["cleared"] = static_cast<double>(cleared);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChunk));
}

void BM_WindowChunk(benchmark::State& state) { RunWindow(state, kLinesBefore); }
BENCHMARK(BM_WindowChunk)->Unit(benchmark::kMicrosecond);

void BM_WindowChunkPastLimit(benchmark::State& state) { RunWindow(state, kLinesCrossing); }
BENCHMARK(BM_WindowChunkPastLimit)->Unit(benchmark::kMicrosecond);

// The least a console needs: the same lines, decoded by Qt, appended to a
// plain text edit of the same size and font, one repaint.
void BM_ReferencePlainEdit(benchmark::State& state) {
    Window window;  // the same window around it, so fonts and style match
    QPlainTextEdit edit(window.form->RxMemo->parentWidget());
    edit.setGeometry(window.form->RxMemo->geometry());
    edit.setFont(window.form->RxMemo->font());
    edit.setUndoRedoEnabled(false);
    window.form->RxMemo->hide();
    if (!ShowAndWait(*window.form)) {
        state.SkipWithError("the window was not exposed");
        return;
    }
    Stream stream;
    for (auto _ : state) {
        state.PauseTiming();
        edit.setPlainText(FilledText(kLinesBefore));
        edit.moveCursor(QTextCursor::End);
        edit.viewport()->repaint();
        SettleEvents();
        const std::string chunk = stream.NextChunk();
        state.ResumeTiming();
        std::size_t start = 0;
        for (std::size_t cr; (cr = chunk.find('\r', start)) != std::string::npos; start = cr + 2)
            edit.appendPlainText(QString::fromUtf8(chunk.data() + start, static_cast<qsizetype>(cr - start)));
        edit.viewport()->repaint();
        SettleEvents();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChunk));
}
BENCHMARK(BM_ReferencePlainEdit)->Unit(benchmark::kMicrosecond);

// The conversion of the chunk's lines alone.
void BM_ConversionOnly(benchmark::State& state) {
    Stream stream;
    const std::string chunk = stream.NextChunk();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t cr; (cr = chunk.find('\r', start)) != std::string::npos; start = cr + 2)
        lines.push_back(chunk.substr(start, cr - start));
    for (auto _ : state)
        for (const std::string& line : lines) benchmark::DoNotOptimize(DisplayText(line));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kChunk));
}
BENCHMARK(BM_ConversionOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto* window = reporter.Find("BM_WindowChunk");
    const auto* past = reporter.Find("BM_WindowChunkPastLimit");
    const auto* plain = reporter.Find("BM_ReferencePlainEdit");
    const auto* conversion = reporter.Find("BM_ConversionOnly");
    if (window && plain && plain->cpuSeconds > 0) {
        auto ms = [](double s) { return std::to_string(s * 1e3).substr(0, 5); };
        bench::Figure("5", "console, one 2048-byte chunk into 440 lines (CPU)", window->cpuSeconds * 1e3, "ms",
                      "goal <= 2 ms; plain QPlainTextEdit " + ms(plain->cpuSeconds) + " ms (ratio " +
                          std::to_string(window->cpuSeconds / plain->cpuSeconds).substr(0, 4) + ")" +
                          (past ? "; past the 500-line limit (emptied) " + ms(past->cpuSeconds) + " ms" : "") +
                          (conversion ? "; conversion alone " + ms(conversion->cpuSeconds) + " ms" : ""));
    }
    benchmark::Shutdown();
    return 0;
}
