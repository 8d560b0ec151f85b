// The receive path's CPU cost per chunk: line assembly and the console's
// text conversion, each against a plain reference doing the least the same
// job needs (split at carriage returns; Qt's own UTF-8 decoding).
// Prints the ratios after the table; at 57600 baud a tick brings ~288 bytes,
// so anything within a small factor of the reference is far from the limit.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <QString>

#include "window-qt/DisplayText.h"
#include "download/LineAssembler.h"

namespace {

using download::LineAssembler;

// Lines are added whole until the text reaches 1 MiB, so it ends just past that size and always on
// a complete "\r\n".
std::string ConsoleText() {
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i)
        text.append("[").append(std::to_string(i)).append("] flash block 0x").append(std::to_string(i * 4096)).append(" erased, status OKAY\r\n");
    return text;
}

// Built on the first call and then shared. The line benchmarks fetch it before their timed loops,
// so building it costs them nothing and both read the same bytes.
const std::string& Text() {
    static const std::string text = ConsoleText();
    return text;
}

// At ten bits a byte 57600 baud carries 5760 bytes a second, so 288 bytes are what arrives in 50
// ms.
constexpr std::size_t kChunk = 288;

void BM_LineAssembler(benchmark::State& state) {
    const std::string& text = Text();
    // Declared outside the timed loop, so one assembler serves every pass and its construction is
    // not measured.
    LineAssembler lines;
    std::size_t count = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < text.size(); at += kChunk) {
            // The text's size need not be a multiple of kChunk; the last chunk is cut to what is
            // left, so Feed is not handed bytes past the end.
            const std::size_t n = std::min(kChunk, text.size() - at);
            lines.Feed(reinterpret_cast<const std::uint8_t*>(text.data() + at), n,
                       [&](const std::string& line) { count += line.size(); });
        }
    }
    // Uses the total, so that the compiler cannot drop the work that produced it.
    benchmark::DoNotOptimize(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LineAssembler);

void BM_ReferenceSplit(benchmark::State& state) {
    const std::string& text = Text();
    std::size_t count = 0;
    for (auto _ : state) {
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
            if (!cr) break;
            // The copy belongs to the measured work, since the assembler's callback receives a
            // std::string too. Stepping past '\r' alone leaves the '\n' at the head of the next
            // line; the text's last '\n' has no '\r' after it and ends the loop.
            std::string line(p, cr);
            count += line.size();
            p = cr + 1;
        }
    }
    benchmark::DoNotOptimize(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReferenceSplit);

void BM_DisplayText(benchmark::State& state) {
    // The escapes are two three-byte UTF-8 sequences, so the conversion meets more than ASCII. The
    // space after the last one is needed: a hex escape would otherwise swallow the digits that
    // follow.
    const std::string line = "U-Boot flash block erased, status OKAY \xed\x95\x9c\xea\xb5\xad 0123456789";
    for (auto _ : state) benchmark::DoNotOptimize(DisplayText(line));
}
BENCHMARK(BM_DisplayText);

void BM_ReferenceFromUtf8(benchmark::State& state) {
    // Must stay the same text as in BM_DisplayText, or the ratio compares different work.
    const std::string line = "U-Boot flash block erased, status OKAY \xed\x95\x9c\xea\xb5\xad 0123456789";
    for (auto _ : state) benchmark::DoNotOptimize(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}
BENCHMARK(BM_ReferenceFromUtf8);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: logs stay plain text.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        // Keyed by name, so a later run of the same name replaces the earlier time.
        for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        auto ratio = [&](const char* a, const char* b) {
            // A benchmark left out by a filter has no entry, and at() would throw for it; such a
            // pair, or one with a zero divisor, prints nothing.
            if (times_.count(a) && times_.count(b) && times_.at(b) > 0)
                std::cout << a << " / " << b << " = " << times_.at(a) / times_.at(b) << "\n";
        };
        ratio("BM_LineAssembler", "BM_ReferenceSplit");
        ratio("BM_DisplayText", "BM_ReferenceFromUtf8");
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Only after the run: the times are gathered in ReportRuns while the benchmarks go.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
