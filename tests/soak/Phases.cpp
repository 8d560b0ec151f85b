// The phases of the soak; each starts and ends with the window idle on a
// plugged-in board: not armed, not capturing.
#include <cstdio>
#include <filesystem>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "window-qt/ProgressBar.h"
#include "window-qt/monu.h"
#include "tests/soak/CaptureCheck.h"
#include "tests/soak/SoakRun.h"
#include "tests/tools/ChildProcess.h"

namespace soak {

namespace {

const QString kConnected = QStringLiteral("Connected, Press reset key");
const QString kLost = QStringLiteral("COM1 lost: waiting for it to return");
// Dialog texts are compared whole with what was shown, so they must match the window's to the
// letter, odd spelling included.
const QString kTransferDone = QStringLiteral("Transfer Compelete");
const QString kProgrammed = QStringLiteral("Programming complete");
const QStringList kTransferErrors = {QStringLiteral("Transfer Error(first Loop)"),
                                     QStringLiteral("Transfer Error(second Loop)"),
                                     QStringLiteral("Transfer Error(CR)")};
// Lines go to the board's stdin this many at a time, the window running in
// between, so neither side waits on a full pipe for long.
constexpr int kSayBatch = 100;

// Distinct lines of varied length, so the serial reads cut them anywhere.
std::string FloodLine(std::size_t flood, int index) {
    static const std::string kFill = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_=+.,:;!?#()[]";
    char head[48];
    std::snprintf(head, sizeof head, "flood %06zu line %05d ", flood, index);
    std::string line = head;
    // The board trims its command lines: no line may end in a space.
    const std::size_t extra = 1 + static_cast<std::size_t>(index * 37 % 97);
    // Adds 1 to 97 characters, starting further into kFill as the index grows and wrapping at its
    // end: index 1 adds 38 from 'b' on. At least one is added and none is a space, so the blank
    // that closes the head never ends the line.
    for (std::size_t i = 0; i < extra; ++i) line += kFill[(i + static_cast<std::size_t>(index)) % kFill.size()];
    return line;
}

// The image's records: its non-empty lines.
std::size_t RecordCount(const std::string& file) {
    std::size_t count = 0, start = 0;
    while (start < file.size()) {
        std::size_t end = file.find('\n', start);
        if (end == std::string::npos) end = file.size();
        // On a line of nothing but CR the search runs on to the LF at `end`, or to npos in a tail,
        // so it is not counted: "a\r\n\r\nb" gives 2.
        if (file.find_first_not_of("\r", start) < end) ++count;
        start = end + 1;
    }
    return count;
}

// A counter absent from the account reads as 0, so one that first appears after a phase still
// shows its full growth.
long long Value(const std::map<std::string, long long>& account, const std::string& key) {
    const auto found = account.find(key);
    return found == account.end() ? 0 : found->second;
}

std::string Diff(const std::string& key, long long before, long long after) {
    return key + " " + std::to_string(before) + " -> " + std::to_string(after);
}

}  // namespace

// Has the board say a numbered set of lines while the window captures them, then checks the file.
// The number is used up even by a flood that fails, so no two floods of a run say the same lines.
bool SoakRun::Flood() {
    const std::size_t flood = floods_++;
    std::vector<std::string> lines;
    std::uintmax_t size = 0;
    for (int i = 0; i < options_.floodLines; ++i) {
        lines.push_back(FloodLine(flood, i));
        // The 2 is for the CR LF the capture holds after each line; the sum is the file size
        // waited for below.
        size += lines.back().size() + 2;
    }
    const auto ghc = options_.work / "ghc";
    form_->btnOpenFile->click();
    if (!form_->captureOn()) return Fail("flood " + std::to_string(flood) + ": the capture file did not open");
    // With 250 lines the batches are 0-99, 100-199 and 200-249; the min() keeps the last one
    // inside `lines`.
    for (int i = 0; i < options_.floodLines; i += kSayBatch) {
        std::string batch;
        for (int j = i; j < std::min(i + kSayBatch, options_.floodLines); ++j) batch += "say " + lines[j] + "\n";
        batch.pop_back();  // Command() ends the last line
        if (!board_.Command(batch)) return Fail("flood: the board's stdin is gone");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::error_code error;
    const bool arrived = WaitFor([&] { return std::filesystem::file_size(ghc, error) >= size; }, 60000);
    // Closed after a timeout too, so the window is idle again for the next phase and whatever did
    // arrive is still judged.
    form_->btnCloseFile->click();

    const CaptureCheck check = CheckCapture(lines, ReadWholeFile(ghc));
    // Tallied before the flood is judged, so lost lines stay visible as the gap between the two
    // totals.
    tally_.linesFlooded += static_cast<long long>(lines.size());
    tally_.linesCaptured += static_cast<long long>(check.captured);
    if (check.whole()) return true;
    ++tally_.otherFailures;
    return Fail("flood " + std::to_string(flood) + (arrived ? "" : " (timed out)") + ": " +
                std::to_string(check.missing) + " lines missing, " + std::to_string(check.extra) +
                " unexpected; " + check.firstProblem);
}

// Arms the window, resets the board to start the transfer, then follows dialogs and status until
// the image is programmed, and lets VerifyFlash compare the board's side. A cut run pulls the
// cable mid-transfer, expects one transfer error, plugs back in and resets again; the download
// must have stayed armed for that second pass.
bool SoakRun::Download(bool cutByUnplug) {
    // VerifyFlash names the download by this same counter, so it must not move again before that
    // call.
    const int seed = ++imageSeed_;
    const std::string name = (cutByUnplug ? "cut download " : "download ") + std::to_string(seed);
    const auto image = options_.work / "os.hex.tmp";
    const auto data = options_.work / "data.bin";
    const auto made = tooltest::RunToEnd(
        tooltest::ToolPath("orba-mkimage"),
        {"--size", cutByUnplug ? options_.cutImageSize : options_.imageSize, "--record-bytes", "32", "--type", "3",
         "--seed", std::to_string(seed), "--out", image.string(), "--data-out", data.string()});
    if (made != 0) return Fail(name + ": orba-mkimage failed");
    const std::size_t records = RecordCount(ReadWholeFile(image));

    // Read before the board is reset, so that growth from here on covers this whole download.
    const Account before = BoardAccount();
    dialogs_->shown.clear();
    form_->Connect->click();
    // The comma operator bumps the tally first and then returns what Fail returns; the failures
    // below use the same form.
    if (!form_->downloadMode()) return ++tally_.downloadsFailed, Fail(name + ": Start did not arm the download");

    // The cut comes from a timer: the transfer runs on the GUI thread and
    // lets timers run between its steps.
    const long long stepsBefore = form_->pBar1->StepCount();
    bool pulled = false;
    QTimer cutter;
    QObject::connect(&cutter, &QTimer::timeout, [&] {
        // Steps are counted from stepsBefore: if the bar stood at 500, the pull comes at 520 or
        // soon after. Should the command fail, `pulled` stays false and the next tick tries again.
        if (pulled || form_->pBar1->StepCount() - stepsBefore < 20) return;
        pulled = board_.Command("unplug");
    });
    if (cutByUnplug) cutter.start(5);
    board_.Reset();

    QStringList expected = {kTransferDone};
    if (cutByUnplug) {
        // Ends at the first dialog of any kind or when the download disarms. `pulled` then tells
        // whether the cut came while the transfer was still running.
        WaitFor([&] { return !dialogs_->shown.isEmpty() || !form_->downloadMode(); }, 60000);
        cutter.stop();
        if (!pulled) return ++tally_.downloadsFailed, Fail(name + ": the transfer ended before the cut");
        if (dialogs_->shown.isEmpty() || !kTransferErrors.contains(dialogs_->shown.front()))
            return ++tally_.downloadsFailed, Fail(name + ": no transfer error after the cut");
        // Whichever of the three errors came is accepted, but just once and ahead of the closing
        // dialog, for example "Transfer Error(CR)" and then "Transfer Compelete".
        expected.prepend(dialogs_->shown.front());
        if (!WaitStatus(kLost, 10000)) return ++tally_.downloadsFailed, Fail(name + ": the loss was not told");
        board_.Command("plug");
        if (!WaitStatus(kConnected, 10000)) return ++tally_.downloadsFailed, Fail(name + ": the port did not return");
        if (!form_->downloadMode()) return ++tally_.downloadsFailed, Fail(name + ": disarmed by the loss");
        board_.Reset();
    }
    // Ends the wait early on a text that has no place here. It ignores order and number, so a
    // repeated error passes it and is caught by the comparison of the full lists.
    const auto unexpected = [&] {
        for (const auto& text : dialogs_->shown)
            if (!expected.contains(text)) return true;
        return false;
    };
    WaitFor([&] { return !form_->downloadMode() || unexpected(); }, 120000);
    if (dialogs_->shown != expected)
        return ++tally_.downloadsFailed, Fail(name + ": dialogs \"" + dialogs_->shown.join("\", \"").toStdString() + "\"");
    if (form_->lblMessage->text() != kProgrammed || form_->downloadMode())
        return ++tally_.downloadsFailed, Fail(name + ": did not end programmed");
    // VerifyFlash has already reported through Fail, so only the tally is bumped here.
    if (!VerifyFlash(before, ReadWholeFile(data), records, cutByUnplug)) return ++tally_.downloadsFailed, false;
    ++tally_.downloadsOk;
    if (cutByUnplug) ++tally_.unplugs;
    return true;
}

// Judges the board's counters by their growth since `before`, then the flash contents, and gathers
// all mismatches into one message. A cut run is not held to exact record and byte counts, since
// part of the image was sent before the pull and then again.
bool SoakRun::VerifyFlash(const Account& before, const std::string& data, std::size_t records, bool cut) {
    const std::string name = (cut ? "cut download " : "download ") + std::to_string(imageSeed_);
    // Waiting for the end record first keeps the account below from being read while the board is
    // still counting.
    if (!WaitAccount("end_records", Value(before, "end_records") + 1, 15000))
        return Fail(name + ": the board saw no end record");
    Account after = BoardAccount();
    // after[key] adds a missing counter as 0, matching Value, which is why `after` cannot be
    // const.
    const auto grew = [&](const std::string& key) { return after[key] - Value(before, key); };
    std::string wrong;
    for (const char* key : {"checksum_errors", "address_errors"})
        if (grew(key) != 0) wrong += Diff(key, Value(before, key), after[key]) + "; ";
    if (grew("end_records") != 1) wrong += Diff("end_records", Value(before, "end_records"), after["end_records"]) + "; ";
    if (cut) {
        // The record the unplug cut off times out on the board.
        if (grew("framing_errors") > 1) wrong += Diff("framing_errors", Value(before, "framing_errors"), after["framing_errors"]) + "; ";
        if (grew("unplugs") != 1) wrong += Diff("unplugs", Value(before, "unplugs"), after["unplugs"]) + "; ";
    } else {
        for (const char* key : {"framing_errors", "stray_bytes"})
            if (grew(key) != 0) wrong += Diff(key, Value(before, key), after[key]) + "; ";
        if (grew("records") != static_cast<long long>(records))
            wrong += Diff("records", Value(before, "records"), after["records"]) + " for " + std::to_string(records) + "; ";
        if (grew("data_bytes") != static_cast<long long>(data.size()))
            wrong += Diff("data_bytes", Value(before, "data_bytes"), after["data_bytes"]) + "; ";
    }
    // Holds for cut runs as well: whatever the first attempt wrote, the second must leave exactly
    // the image's data.
    if (board_.FlashImage() != data) wrong += "the flash differs from the image's data; ";
    if (wrong.empty()) return true;
    return Fail(name + ": " + wrong);
}

// Needs two proofs, the banner in the console and the board's own count one higher. `before` has
// to be read first, or the new reset could already be in it.
bool SoakRun::ResetIdle() {
    const Account before = BoardAccount();
    if (!CaptureShows([this] { board_.Reset(); }, "vmfltot", 10000))
        return ++tally_.otherFailures, Fail("reset: no banner in the console");
    if (!WaitAccount("resets", Value(before, "resets") + 1, 5000))
        return ++tally_.otherFailures, Fail("reset: the board did not count it");
    ++tally_.resets;
    return true;
}

bool SoakRun::UnplugIdle() {
    const Account before = BoardAccount();
    board_.Command("unplug");
    if (!WaitStatus(kLost, 10000)) return ++tally_.otherFailures, Fail("unplug: the loss was not told");
    // The condition is never true, so this runs the event loop for the full 300 ms, where a plain
    // sleep would stall the window.
    WaitFor([] { return false; }, 300);  // away a while, as a pulled cable is
    board_.Command("plug");
    if (!WaitStatus(kConnected, 10000)) return ++tally_.otherFailures, Fail("unplug: the port did not return");
    // Cut downloads raise this tally too. With 4 unplugs counted so far the probe says "back after
    // unplug 5", so it differs from the probe of the last unplug that passed.
    const std::string probe = "back after unplug " + std::to_string(tally_.unplugs + 1);
    if (!CaptureShows([&] { board_.Command("say " + probe); }, probe, 10000))
        return ++tally_.otherFailures, Fail("unplug: the console is dead after the return");
    if (!WaitAccount("unplugs", Value(before, "unplugs") + 1, 5000))
        return ++tally_.otherFailures, Fail("unplug: the board did not count it");
    ++tally_.unplugs;
    return true;
}

}  // namespace soak
