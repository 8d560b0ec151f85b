// The real main window, offscreen, over COM1, which the device map points at
// the simulated board's pseudo-terminal; what a download test clicks and
// what it checks afterwards.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "window-qt/ConsoleMemo.h"
#include "window-qt/ProgressBar.h"
#include "window-qt/monu.h"
#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"
#include "tests/window-qt/FormFixture.h"
#include "tests/e2e/SimulatedBoard.h"
#include "tests/support/ForwardingServices.h"
#include "tests/support/PtyPair.h"
#include "tests/tools/WireForm.h"

// Readable failure messages for the status texts and dialog lists.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QString kConnected = QStringLiteral("Connected, Press reset key");
const QString kTransferDone = QStringLiteral("Transfer Compelete");
const QString kCannotErase = QStringLiteral("Can not erase!");
const QString kEraseStatus = QStringLiteral("Erase start !");
const QString kProgrammed = QStringLiteral("Programming complete");

// The window as it was when a dialog opened.
struct DialogMoment {
    QString text;
    bool armed;
    bool startEnabled;
    int beeps;
    int eraseCount;
    QString status;
};

struct Image {
    std::string file;  // os.hex.tmp as written
    std::string data;  // the bytes its data records carry
};

inline std::vector<std::string_view> Records(std::string_view file) {
    std::vector<std::string_view> records;
    while (!file.empty()) {
        const auto end = file.find('\n');
        std::string_view line = file.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) records.push_back(line);
        if (end == std::string_view::npos) break;
        file.remove_prefix(end + 1);
    }
    return records;
}

// The bar counts two per tag, two per digit pair and two per line end, and
// steps once per (file length / 100 + 1) counted, then once at the end.
inline long long ExpectedBarSteps(const std::string& file) {
    long long counted = 0;
    for (std::string_view record : Records(file)) counted += static_cast<long long>(record.size()) + 2;
    const long long stepSize = static_cast<long long>(file.size()) / 100;
    return counted / (stepSize + 1) + 1;
}

class DownloadEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(work.path()));
        dialogs.whileOpen = [this](const QString& text) { OnDialog(text); };
    }

    void TearDown() override {
        form.reset();
        board.Quit();  // a no-op once the test has stopped it
        QDir::setCurrent(previousDir);
    }

    fs::path WorkPath(const char* name) const { return fs::path(work.path().toStdString()) / name; }

    // os.hex.tmp in the working folder, from the image generator.
    Image MakeImage(const std::vector<std::string>& recipe) {
        std::vector<std::string> args = {"--out", WorkPath("os.hex.tmp").string(), "--data-out",
                                         WorkPath("data.bin").string(), "--seed", "7"};
        args.insert(args.end(), recipe.begin(), recipe.end());
        EXPECT_EQ(tooltest::RunToEnd(tooltest::ToolPath("orba-mkimage"), args), 0);
        return {ReadWholeFile(WorkPath("os.hex.tmp")), ReadWholeFile(WorkPath("data.bin"))};
    }

    // Starts the board, opens the window on it, clicks Start and resets the
    // board; then waits until Start is back (the final dialog was closed) or
    // a dialog not in `expected` shows.
    void RunDownload(const std::vector<std::string>& boardArgs, const QStringList& expected,
                     std::chrono::seconds deadline) {
        ASSERT_NO_FATAL_FAILURE(OpenAndArm(boardArgs));
        ASSERT_TRUE(board.Reset());
        WaitForTheEnd(expected, deadline);
    }

    // Starts the board, opens the window on it and clicks Start.
    void OpenAndArm(const std::vector<std::string>& boardArgs) {
        const std::string device = board.Start(boardArgs);
        ASSERT_FALSE(device.empty()) << "the board came up and mapped itself";
        ASSERT_EQ(fs::read_symlink(platform::DeviceMapEntry(1)).string(), device) << "where the window looks for COM1";

        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_EQ(form->lblMessage->text(), kConnected);

        form->Connect->click();
        ASSERT_TRUE(form->downloadMode());
        ASSERT_FALSE(form->Connect->isEnabled());
    }

    // Waits until Start is back (the final dialog was closed) or a dialog not
    // in `expected` shows; then the dialogs seen must be `expected`.
    void WaitForTheEnd(const QStringList& expected, std::chrono::seconds deadline) {
        const auto unexpectedDialog = [&] {
            for (const auto& seen : dialogs.seen)
                if (!expected.contains(seen.text)) return true;
            return false;
        };
        const bool ended = QTest::qWaitFor([&] { return form->Connect->isEnabled() || unexpectedDialog(); },
                                           static_cast<int>(std::chrono::milliseconds(deadline).count()));
        EXPECT_TRUE(ended) << "status \"" << form->lblMessage->text().toStdString() << "\"";
        EXPECT_EQ(dialogs.Texts(), expected);
    }

    // The window after a complete download, then the board's own account.
    void ExpectProgrammed(const Image& image, int eraseFailures) {
        const int erasesAsked = eraseFailures + 1;
        EXPECT_EQ(form->lblMessage->text(), kProgrammed);
        EXPECT_FALSE(form->downloadMode());
        EXPECT_TRUE(form->Connect->isEnabled());
        EXPECT_EQ(form->okayCount(), 0);
        EXPECT_EQ(form->eraseCount(), erasesAsked);
        EXPECT_EQ(form->pBar1->StepCount(), ExpectedBarSteps(image.file));
        EXPECT_FALSE(form->RxMemo->toPlainText().contains("vmfltot")) << "armed, the board's lines skip the console";

        ASSERT_FALSE(moments.empty());
        const DialogMoment& last = moments.back();
        EXPECT_EQ(last.text, kTransferDone);
        EXPECT_TRUE(last.armed) << "still armed while the final dialog is open";
        EXPECT_FALSE(last.startEnabled);
        EXPECT_EQ(last.beeps, static_cast<int>(moments.size())) << "a beep just before each dialog";
        EXPECT_TRUE(programmedWhileOpen) << "\"Program complete\" handled while \"Transfer Compelete\" was open";
        EXPECT_EQ(services.beeps, static_cast<int>(moments.size()));

        form.reset();  // closes the port before the board goes
        ASSERT_EQ(board.Quit(), 0);
        auto summary = board.Summary();
        EXPECT_EQ(summary["checksum_errors"], "0");
        EXPECT_EQ(summary["framing_errors"], "0");
        EXPECT_EQ(summary["address_errors"], "0");
        EXPECT_EQ(summary["stray_bytes"], "0");
        EXPECT_EQ(summary["end_records"], "1");
        EXPECT_EQ(summary["records"], std::to_string(Records(image.file).size()));
        EXPECT_EQ(summary["data_bytes"], std::to_string(image.data.size()));
        EXPECT_EQ(summary["resets"], "1");
        EXPECT_EQ(summary["erases"], "1");
        EXPECT_EQ(summary["erase_failures"], std::to_string(eraseFailures));
        // A space, an "E" per "started", an "L", then exactly the records'
        // wire form: nothing more, nothing less.
        const std::size_t commands = 1 + static_cast<std::size_t>(erasesAsked) + 1;
        EXPECT_EQ(summary["received_bytes"], std::to_string(commands + tooltest::WireImage(image.file).size()));
        const std::string flash = board.FlashImage();
        EXPECT_EQ(flash.size(), image.data.size());
        EXPECT_TRUE(flash == image.data) << "the flash holds exactly the image's data";
    }

    QTemporaryDir work;
    QString previousDir;
    PrivateDeviceMap deviceMap;  // XDG_CONFIG_HOME for the window and the board alike
    SimulatedBoard board{work.path().toStdString(), std::getenv("XDG_CONFIG_HOME")};
    CountingServices services{platform::SystemPorts(), platform::SystemLoop()};
    platform::ScopedServices guard{services};
    DialogWatcher dialogs;
    std::unique_ptr<TForm1> form;
    std::vector<DialogMoment> moments;
    bool programmedWhileOpen = false;
    // Run while each dialog is open, instead of the wait for "Programming
    // complete".
    std::function<void(const QString& text)> whileDialogOpen;

private:
    void OnDialog(const QString& text) {
        moments.push_back({text, form->downloadMode(), form->Connect->isEnabled(), services.beeps, form->eraseCount(),
                           form->lblMessage->text()});
        if (whileDialogOpen) return whileDialogOpen(text);
        // The board answers the end record after the last byte, so its
        // "Program complete" comes while this dialog is open; the status
        // shows it only while the download is armed, i.e. now.
        if (text == kTransferDone)
            programmedWhileOpen = QTest::qWaitFor([&] { return form->lblMessage->text() == kProgrammed; }, 20000);
    }
};

}  // namespace e2e
