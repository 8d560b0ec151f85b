// Seeded random harness for the receive path: bytes cut into lines by the
// LineAssembler, routed to the console memo and the capture file, and the
// boot monitor's prompts answered while a download is armed. Random chunking,
// nested deliveries and random purges; every line is checked against an
// independent reference splitter.
#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>


#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "window-qt/ConsoleMemo.h"
#include "window-qt/DisplayText.h"
#include "download/LineAssembler.h"
#include "tests/window-qt/DownloadFixture.h"
#include "tests/window-qt/FormFixture.h"
#include "tests/fuzz/BoardBytes.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using download::LineAssembler;
using fuzz::Escaped;
using fuzz::Rng;

// The documented rules, written out independently: a carriage return ends a
// line, line feeds and zero bytes are dropped, and text that reaches 4096
// bytes is handed on whole as a line when the next byte of text arrives. A
// purge at stream offset p drops the unfinished text once the walk reaches p.
class ReferenceSplitter {
public:
    static constexpr std::size_t kBound = 4096;

    // A purge made when `offset` bytes had been delivered in all.
    void PurgeAt(std::uint64_t offset) { marks_.push_back(offset); }

    // Walks the next bytes of the stream, adding the lines they complete.
    void Walk(std::string_view bytes, std::vector<std::string>& lines) {
        for (const char c : bytes) {
            ApplyMarks();
            if (c == '\r') {
                lines.push_back(partial_);
                partial_.clear();
            } else if (c != '\n' && c != '\0') {
                if (partial_.size() == kBound) {
                    lines.push_back(partial_);
                    partial_.clear();
                }
                partial_.push_back(c);
            }
            ++pos_;
        }
        ApplyMarks();
    }
    const std::string& Partial() const { return partial_; }

private:
    void ApplyMarks() {
        while (!marks_.empty() && marks_.front() <= pos_) {
            marks_.pop_front();
            partial_.clear();
        }
    }
    std::string partial_;
    std::uint64_t pos_ = 0;
    std::deque<std::uint64_t> marks_;
};

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// "" when equal, else where and how the lines differ.
std::string CompareLines(const std::vector<std::string>& got, const std::vector<std::string>& expected) {
    const std::size_t n = std::min(got.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i)
        if (got[i] != expected[i])
            return "line " + std::to_string(i) + ": got " + Escaped(got[i]) + ", expected " + Escaped(expected[i]);
    if (got.size() != expected.size())
        return std::to_string(got.size()) + " lines, expected " + std::to_string(expected.size()) +
               (got.size() > n ? "; extra " + Escaped(got[n]) : "; missing " + Escaped(expected[n]));
    return {};
}

// A console line for failure messages: ASCII as is, the rest as \uXXXX.
std::string Shown(const QString& text) {
    std::string out = "\"";
    int count = 0;
    for (const QChar c : text) {
        if (++count > 100) {
            out += "...(" + std::to_string(text.size()) + " characters)";
            break;
        }
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
            out.push_back(static_cast<char>(c.unicode()));
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c.unicode()));
            out += code;
        }
    }
    return out + "\"";
}

std::string Where(std::size_t iteration) {
    return "iteration " + std::to_string(iteration) + " (ORBA_FUZZ_SEED=" + std::to_string(fuzz::BaseSeed()) + ")";
}

// ---- The assembler on its own ------------------------------------------------

// One iteration: a stream cut into chunks, fed with random nested deliveries
// from inside the sink (as a dialog's event loop does) and, when `purges`,
// random purges from inside the sink and between deliveries.
class AssemblerRun {
public:
    AssemblerRun(Rng& rng, bool purges) : rng_(rng), purges_(purges) {
        sink_ = [this](const std::string& line) { Sink(line); };
    }

    // Empty when everything matched the reference.
    std::string Run(const std::string& stream) {
        for (std::size_t at = 0; at < stream.size() || chunks_.empty();) {
            const std::size_t n = std::min(fuzz::ChunkSize(rng_), stream.size() - at);
            chunks_.push_back(stream.substr(at, n));
            at += n;
        }
        while (next_ < chunks_.size()) {
            Deliver();
            std::vector<std::string> expected;
            reference_.Walk(unwalked_, expected);
            unwalked_.clear();
            if (std::string diff = CompareLines(got_, expected); !diff.empty())
                return "after chunk " + std::to_string(next_) + ": " + diff;
            if (lines_.Partial() != reference_.Partial())
                return "after chunk " + std::to_string(next_) + ": partial " + Escaped(lines_.Partial()) +
                       ", expected " + Escaped(reference_.Partial());
            if (lines_.Partial().size() > ReferenceSplitter::kBound)
                return "partial of " + std::to_string(lines_.Partial().size()) + " bytes";
            if (!tooLong_.empty()) return tooLong_;
            got_.clear();
            if (purges_ && rng_.OneIn(6)) Purge();
        }
        return {};
    }

private:
    void Deliver() {
        const std::string& chunk = chunks_[next_++];
        delivered_ += chunk.size();
        unwalked_ += chunk;
        ++depth_;
        if (chunk.empty() && rng_.OneIn(2)) lines_.Feed(nullptr, 0, sink_);
        else lines_.Feed(Bytes(chunk), chunk.size(), sink_);
        --depth_;
    }
    void Purge() {
        lines_.InputPurged();
        reference_.PurgeAt(delivered_);
    }
    void Sink(const std::string& line) {
        if (line.size() > ReferenceSplitter::kBound && tooLong_.empty())
            tooLong_ = "a line of " + std::to_string(line.size()) + " bytes";
        got_.push_back(line);
        // What the window does after a prompt: a transfer's dialog (whose
        // event loop delivers more) and the purge, in either order.
        if (purges_ && rng_.OneIn(5)) Purge();
        if (depth_ < 3 && next_ < chunks_.size() && rng_.OneIn(6)) Deliver();
        if (purges_ && rng_.OneIn(5)) Purge();
    }

    Rng& rng_;
    const bool purges_;
    LineAssembler lines_;
    LineAssembler::LineSink sink_;
    ReferenceSplitter reference_;
    std::vector<std::string> chunks_;
    std::size_t next_ = 0;
    std::uint64_t delivered_ = 0;
    std::string unwalked_;  // delivered, not yet walked by the reference
    std::vector<std::string> got_;
    std::string tooLong_;
    int depth_ = 0;
};

TEST(LineAssemblerFuzz, LinesEqualTheReferenceUnderRandomChunksNestingAndPurges) {
    const std::vector<std::string> corpus = fuzz::Corpus("console");
    ASSERT_FALSE(corpus.empty());
    const std::size_t iterations = fuzz::Iterations(2000);
    for (std::size_t i = 0; i < iterations; ++i) {
        Rng rng = fuzz::IterationRng(1, i);
        std::string stream;
        if (i < corpus.size()) stream = corpus[i];
        else if (rng.OneIn(3)) stream = fuzz::MutatedStream(rng, corpus);
        else stream = fuzz::BoardBytes(rng, rng.Between(0, rng.OneIn(4) ? 20000 : 1500));
        // Every other iteration has no purge: then the lines are exactly the
        // lines of the concatenated input.
        const bool purges = i % 2 == 1;
        AssemblerRun run(rng, purges);
        const std::string failure = run.Run(stream);
        ASSERT_EQ(failure, "") << Where(i) << (purges ? ", with purges" : "") << ", stream " << Escaped(stream);
    }
}

TEST(LineAssemblerFuzz, StorageStaysBoundedOverALongStream) {
    // Megabytes of board output, long stretches of it without a carriage
    // return, some delivered nested: what the assembler keeps must not grow
    // with the stream.
    LineAssembler lines;
    Rng rng = fuzz::IterationRng(2, 0);
    std::size_t count = 0;
    int depth = 0;
    std::string nested;
    LineAssembler::LineSink sink = [&](const std::string& line) {
        ASSERT_LE(line.size(), 4096u);
        ++count;
        if (depth == 0 && rng.OneIn(50)) {
            ++depth;
            nested = fuzz::BoardBytes(rng, rng.Between(1, 2000));
            lines.Feed(Bytes(nested), nested.size(), sink);
            --depth;
        }
        if (rng.OneIn(100)) lines.InputPurged();
    };
    // One delivery of up to 64 KiB an iteration: some 8 MiB in CI.
    const std::size_t iterations = fuzz::Iterations(256);
    std::optional<std::size_t> baseline;
    std::size_t fed = 0;
    std::string chunk;
    for (std::size_t i = 0; i < iterations; ++i) {
        chunk.clear();
        const std::size_t size = rng.Between(1, 65536);
        if (rng.OneIn(3)) {
            for (std::size_t k = 0; k < size; ++k) chunk.push_back(static_cast<char>('0' + rng.Below(40)));
        } else {
            chunk = fuzz::BoardBytes(rng, size, 1);
        }
        lines.Feed(Bytes(chunk), chunk.size(), sink);
        ASSERT_LE(lines.Partial().size(), 4096u);
        fed += chunk.size();
        if (i == 16) baseline = fuzz::AllocatedBytes();
    }
    EXPECT_GT(count, 0u);
    chunk.clear();
    chunk.shrink_to_fit();
    nested.clear();
    nested.shrink_to_fit();
    const std::optional<std::size_t> now = fuzz::AllocatedBytes();
    if (baseline && now) {
        // The assembler's buffers hold at most one delivery and one line:
        // well under 1 MiB whatever came before.
        EXPECT_LT(*now, *baseline + (std::size_t{1} << 20))
            << "baseline " << *baseline << ", now " << *now << ", after " << fed << " bytes";
    }
}

// ---- The whole window over the fake device -----------------------------------

// The memo's lines: every block but the last, which is empty after the line
// break that ends each line.
std::vector<QString> MemoLinesOf(const TForm1& form) {
    std::vector<QString> out;
    const QTextDocument* doc = form.RxMemo->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) out.push_back(block.text());
    if (!out.empty() && out.back().isEmpty()) out.pop_back();
    return out;
}

// "" when the memo's lines are the newest of `shown`, else what differs.
std::string CheckMemo(const TForm1& form, const std::deque<QString>& shown) {
    const std::vector<QString> memo = MemoLinesOf(form);
    for (std::size_t k = 1; k <= memo.size(); ++k) {
        if (k > shown.size()) return "the memo holds more lines than came";
        const QString& want = shown[shown.size() - k];
        if (memo[memo.size() - k] != want) {
            std::string out = "memo line " + std::to_string(memo.size() - k) + " of " + std::to_string(memo.size()) +
                              " is " + Shown(memo[memo.size() - k]) + ", expected " + Shown(want) + "\nmemo ends:";
            for (std::size_t j = memo.size() - std::min<std::size_t>(memo.size(), k + 3); j < memo.size(); ++j)
                out += "\n  " + Shown(memo[j]);
            out += "\nexpected ends:";
            for (std::size_t j = shown.size() - std::min<std::size_t>(shown.size(), k + 3); j < shown.size(); ++j)
                out += "\n  " + Shown(shown[j]);
            return out;
        }
    }
    return {};
}

class WindowFuzz : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        CreateForm();
        corpus = fuzz::Corpus("console");
        ASSERT_FALSE(corpus.empty());
    }

    // Queues `bytes` on COM1, fires the timers once.
    void Deliver(const std::string& bytes) {
        auto& rx = Com1().rx;
        rx.insert(rx.end(), bytes.begin(), bytes.end());
        fake.FireTimers();
        fake.ClearCalls();  // the log would grow with every call
    }

    std::string StreamFor(Rng& rng, std::size_t i, std::size_t promptWeight, std::size_t size) {
        if (i < corpus.size()) return corpus[i];
        if (rng.OneIn(3)) return fuzz::MutatedStream(rng, corpus);
        return fuzz::BoardBytes(rng, size, promptWeight);
    }

    std::vector<std::string> corpus;
};

// Console mode: with no purge, the memo shows and the capture file holds
// exactly the reference's lines, however the bytes are cut.
TEST_F(WindowFuzz, ConsoleAndCaptureHoldTheReferenceLines) {
    ReferenceSplitter reference;
    std::deque<QString> shown = {QString()};  // the memo starts with one empty line
    std::string captured;                      // what ghc should hold
    form->btnOpenFile->click();
    ASSERT_TRUE(form->captureOn());

    const std::size_t iterations = fuzz::Iterations(100);
    for (std::size_t i = 0; i < iterations; ++i) {
        Rng rng = fuzz::IterationRng(3, i);
        const std::string stream = StreamFor(rng, i, 2, rng.Between(0, 2500));
        std::size_t at = 0;
        while (at < stream.size()) {
            // Sometimes several pieces are queued before a tick reads them.
            std::string piece;
            do {
                const std::size_t n = std::min(fuzz::ChunkSize(rng), stream.size() - at);
                piece += stream.substr(at, n);
                at += n;
            } while (at < stream.size() && rng.OneIn(3));
            Deliver(piece);

            std::vector<std::string> lines;
            reference.Walk(piece, lines);
            for (const auto& line : lines) {
                shown.push_back(DisplayText(line));
                if (form->captureOn()) captured += line + "\r\n";
            }
            while (shown.size() > 2000) shown.pop_front();

            ASSERT_EQ(form->partialLine(), reference.Partial()) << Where(i) << ", stream " << Escaped(stream);
            ASSERT_LE(form->RxMemo->LineCount(), TForm1::kConsoleLineLimit) << Where(i);
            // The memo holds the newest lines since it was last emptied.
            ASSERT_EQ(CheckMemo(*form, shown), "") << Where(i) << ", stream " << Escaped(stream);

            // Capture switched off and on again now and then: opening cuts it.
            if (rng.OneIn(10)) {
                if (form->captureOn()) {
                    form->btnCloseFile->click();
                    ASSERT_EQ(ReadWorkFile("ghc"), captured) << Where(i);
                } else {
                    form->btnOpenFile->click();
                    ASSERT_TRUE(form->captureOn());
                    captured.clear();
                }
            }
        }
        if (form->captureOn()) {
            ASSERT_EQ(ReadWorkFile("ghc"), captured) << Where(i) << ", stream " << Escaped(stream);
        }
    }
    EXPECT_TRUE(dialogs->seen.empty());
}

// The images the dialogue test offers the board, with what their transfer
// puts on the wire (nullopt: it fails with the dialog `failure`).
struct OfferedImage {
    std::optional<std::string> file;  // nullopt: no os.hex.tmp at all
    std::optional<std::string> wire;
    QString failure;
};

const std::vector<OfferedImage>& OfferedImages() {
    using namespace std::string_literals;
    static const std::vector<OfferedImage> images = {
        {std::nullopt, std::nullopt, QStringLiteral("FILE open Error")},
        {"S1030000FC\r\n"s, "S1\x03\x00\x00\xFC\r"s, {}},
        {"S0030000FC\nS9030000FC\n"s, "S0\x03\x00\x00\xFC\rS9\x03\x00\x00\xFC\r"s, {}},
        {""s, ""s, {}},
        {"S1AB\r\nS1ABC\r\n"s, std::nullopt, QStringLiteral("FILE format Error(line 2)")},
    };
    return images;
}

// The window as its documentation describes it (MonitorDialogue.cpp,
// ImageTransfer.cpp, LineAssembler.h, the driver's PollStream, README), on
// top of the reference splitter: the device queue, each tick reading what is
// queued in reads of at most 2048 bytes, every line through the dialogue's
// rules while armed and to the console otherwise, each purge emptying the
// device and dropping the text it cut off, and bytes that arrive while a
// dialog is open handled inside it.
class WindowModel {
public:
    using Trace = std::vector<std::string>;
    WindowModel(const std::string& purgeMark, const QString& status) : status(status), purge_(purgeMark) {}

    // The image on offer from now on, and what the board prints while the
    // k-th dialog from now on is open.
    void Offer(const OfferedImage* image, std::function<std::string(std::size_t dialog)> whileOpen) {
        image_ = image;
        whileOpen_ = std::move(whileOpen);
        dialogCount_ = 0;
    }

    bool armed = false;
    int okay = 0, erase = 0;
    QString status;
    Trace trace;                       // runs of sent bytes and purges, as DownloadFixture traces them
    QStringList dialogs;
    std::vector<std::string> console;  // lines that reach the console

    void Arm() {
        armed = true;
        okay = 0;
        erase = 0;
    }
    // The board printing `bytes`, then a tick.
    void Receive(std::string_view bytes) {
        device_.append(bytes);
        Tick();
    }
    const std::string& Partial() const { return reference_.Partial(); }

private:
    void Tick() {
        std::size_t remaining = device_.size();
        while (remaining > 0) {
            const std::size_t n = std::min({remaining, std::size_t{2048}, device_.size()});
            if (n == 0) return;
            stream_.append(device_, 0, n);
            device_.erase(0, n);
            remaining -= n;
            Walk();
        }
        if (depth_ == 0) {
            // All walked: forget it, keeping the offsets the purges count in.
            base_ += stream_.size();
            stream_.clear();
            walked_ = 0;
        }
    }
    // Walks what has been delivered and not yet walked; a line's handling may
    // deliver more (a dialog's event loop), which is walked inside it.
    void Walk() {
        std::vector<std::string> lines;
        while (walked_ < stream_.size()) {
            reference_.Walk(std::string_view(stream_).substr(walked_++, 1), lines);
            for (const auto& line : lines) Line(line);
            lines.clear();
        }
        reference_.Walk({}, lines);
    }
    void Line(const std::string& line) {
        if (!armed) {
            console.push_back(line);
            return;
        }
        auto holds = [&](const char* text) { return line.find(text) != std::string::npos; };
        if (holds("vmfltot")) {
            Send(" ");
            status = QStringLiteral("Send 0x20");
            Purge();
        }
        if (holds("started")) {
            Send("E");
            status = QStringLiteral("Erase start !");
            if (++erase == 4) {
                Dialog(QStringLiteral("Can not erase!"));
                return;
            }
            Purge();
        }
        if (holds("OKAY")) {
            if (++okay == 1) {
                Send("L");
                status = QStringLiteral("Download start");
            }
            Purge();
        }
        if (holds("error")) {
            if (holds("address")) {
                Send("E");
                status = QStringLiteral("Erase start !");
            }
            Purge();
        }
        if (holds("Now")) {
            Transfer();
            Purge();
        }
        if (holds("Flash")) {
            if (holds("rom")) Transfer();
            Purge();
        }
        if (holds("Program")) {
            if (holds("complete")) status = QStringLiteral("Programming complete");
            Purge();
        }
    }
    void Transfer() {
        if (!image_->wire) {
            Dialog(image_->failure);
            return;
        }
        Send(*image_->wire);
        Dialog(QStringLiteral("Transfer Compelete"));
        Purge();
        okay = 0;
        armed = false;
    }
    void Dialog(const QString& text) {
        dialogs << text;
        const std::string bytes = whileOpen_(dialogCount_++);
        if (!bytes.empty() && depth_ < 2) {
            ++depth_;
            Receive(bytes);
            --depth_;
        }
    }
    void Send(const std::string& bytes) {
        if (bytes.empty()) return;
        if (trace.empty() || trace.back() == purge_) trace.emplace_back();
        trace.back() += bytes;
    }
    void Purge() {
        trace.push_back(purge_);
        device_.clear();
        reference_.PurgeAt(base_ + stream_.size());
    }

    const std::string purge_;
    const OfferedImage* image_ = nullptr;
    std::function<std::string(std::size_t)> whileOpen_;
    std::string device_;     // queued on the device, not yet read
    std::string stream_;     // the bytes read, in order, from offset base_ on
    std::uint64_t base_ = 0;
    std::size_t walked_ = 0;
    ReferenceSplitter reference_;
    std::size_t dialogCount_ = 0;
    int depth_ = 0;
};

class DialogueFuzz : public DownloadFixture {};

// The window follows the model line by line under random chunking, prompts
// and nested deliveries: the same bytes and purges in the same order, the
// same status, dialogs, counts and console lines, with each purge dropping
// exactly the unfinished text it cut off and what was still queued.
TEST_F(DialogueFuzz, FollowsTheDocumentedRulesLineByLine) {
    const std::vector<std::string> corpus = fuzz::Corpus("console");
    ASSERT_FALSE(corpus.empty());
    form->btnOpenFile->click();
    std::deque<QString> shown = {QString()};
    std::string captured;
    // One model for the whole run, like the window: what one iteration
    // leaves carried or armed is the next one's start.
    WindowModel model(kPurge, Status());
    std::size_t consoleSeen = 0;
    const std::size_t iterations = fuzz::Iterations(80);
    for (std::size_t i = 0; i < iterations; ++i) {
        Rng rng = fuzz::IterationRng(5, i);
        const OfferedImage& image = rng.Pick(OfferedImages());
        if (image.file) WriteImage(*image.file);
        else QFile::remove(WorkPath(kImageName));
        // What the board prints while the k-th dialog of this iteration is
        // open: the same for the window and the model.
        auto whileOpen = [i](std::size_t k) {
            Rng nested = fuzz::IterationRng(6, i * 1000 + k);
            if (nested.OneIn(2)) return std::string();
            return fuzz::BoardBytes(nested, nested.Between(1, nested.OneIn(4) ? 3000 : 150), 4, false);
        };
        model.Offer(&image, whileOpen);
        if (!form->downloadMode() && !rng.OneIn(6)) {
            form->Connect->click();
            model.Arm();
        }
        if (rng.OneIn(8)) {
            if (form->captureOn()) {
                form->btnCloseFile->click();
            } else {
                form->btnOpenFile->click();
                captured.clear();
            }
        }
        dialogs->seen.clear();
        model.dialogs.clear();
        std::size_t dialogsOpened = 0;
        int depth = 0;
        dialogs->whileOpen = [&](const QString&) {
            const std::string bytes = whileOpen(dialogsOpened++);
            if (!bytes.empty() && depth < 2) {
                ++depth;
                Receive(bytes);
                --depth;
            }
        };

        std::string stream;
        if (i < corpus.size()) stream = corpus[i];
        else if (rng.OneIn(3)) stream = fuzz::MutatedStream(rng, corpus);
        else stream = fuzz::BoardBytes(rng, rng.Between(0, rng.OneIn(4) ? 6000 : 700), rng.Between(1, 4));
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t n = std::min(fuzz::ChunkSize(rng), stream.size() - at);
            const std::string piece = stream.substr(at, n);
            at += n;
            Receive(piece);
            fake.ClearCalls();
            model.Receive(piece);

            for (; consoleSeen < model.console.size(); ++consoleSeen) {
                shown.push_back(DisplayText(model.console[consoleSeen]));
                if (form->captureOn()) captured += model.console[consoleSeen] + "\r\n";
            }
            while (shown.size() > 2000) shown.pop_front();

            const std::string context = Where(i) + ", piece ending at " + std::to_string(at) + " of " + Escaped(stream);
            ASSERT_EQ(TakeTrace(), model.trace) << context;
            model.trace.clear();
            ASSERT_EQ(dialogs->Texts(), model.dialogs) << context;
            ASSERT_EQ(form->downloadMode(), model.armed) << context;
            ASSERT_EQ(form->okayCount(), model.okay) << context;
            ASSERT_EQ(form->eraseCount(), model.erase) << context;
            ASSERT_EQ(Status(), model.status) << context;
            ASSERT_EQ(form->partialLine(), model.Partial()) << context;
            ASSERT_LE(form->partialLine().size(), 4096u) << context;
            ASSERT_LE(form->RxMemo->LineCount(), TForm1::kConsoleLineLimit) << context;
            ASSERT_EQ(CheckMemo(*form, shown), "") << context;
            ASSERT_EQ(QApplication::activeModalWidget(), nullptr) << context;
        }
        dialogs->whileOpen = nullptr;
        if (form->captureOn()) {
            ASSERT_EQ(ReadWorkFile("ghc"), captured) << Where(i);
        }
    }
}

}  // namespace
