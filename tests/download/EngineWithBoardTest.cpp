// The engine against the simulated boot monitor, in one process and on one
// clock moved by the test: the board's output is handed to the engine as it
// comes due, every byte the engine sends goes to the board. The board's
// flash must end up holding exactly the image's data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/MonitorDialogue.h"
#include "tests/download/RecordingFace.h"
#include "tools/board_sim/BootMonitor.h"
#include "tools/mkimage/ImageGenerator.h"

namespace {

using download::Dialog;

struct BoardCase {
    const char* name;
    sim::MonitorOptions board;
    std::vector<std::string> dialogs;
    std::uint64_t erases;
};

void PrintTo(const BoardCase& c, std::ostream* out) { *out << c.name; }

class EngineWithBoard : public ::testing::TestWithParam<BoardCase> {
protected:
    // Moves the clock a millisecond and hands the engine what the board
    // printed by then.
    void Tick() {
        ++now_;
        const std::string out = board_->TakeOutput(now_);
        if (!out.empty()) engine_.Receive(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
        board_->Idle(now_);
    }

    std::vector<std::string> Dialogs() const {
        std::vector<std::string> texts;
        for (const std::string& entry : face_.log)
            if (entry.starts_with("dialog ")) texts.push_back(entry.substr(7, entry.find(" (") - 7));
        return texts;
    }

    downloadtest::RecordingFace face_;
    download::MonitorDialogue engine_{face_};
    std::unique_ptr<sim::BootMonitor> board_;
    std::uint64_t now_ = 0;
};

TEST_P(EngineWithBoard, ProgramsTheFlashWithExactlyTheImage) {
    tools::ImageRecipe recipe;
    recipe.size = 3000;
    recipe.recordBytes = 40;
    recipe.type = 3;
    recipe.base = 0x80000000;
    recipe.crlf = false;
    const tools::Image image = tools::GenerateImage(recipe);
    face_.imageText = image.text;

    board_ = std::make_unique<sim::BootMonitor>(GetParam().board);
    face_.onSend = [this](std::uint8_t byte) {
        board_->Receive(std::span(&byte, 1), now_);
        return true;
    };
    bool programmedWhileOpen = false;
    face_.whileDialogOpen = [&](Dialog which, const std::string&) {
        if (which != Dialog::TransferComplete) return;
        // A person reading the dialog: the board's closing line comes in
        // meanwhile.
        const auto programmed = [&] {
            return std::find(face_.log.begin(), face_.log.end(), "status Programming complete") != face_.log.end();
        };
        for (int ms = 0; ms < 5000 && !programmed(); ++ms) Tick();
        programmedWhileOpen = programmed();
    };

    engine_.Arm();
    board_->Reset(now_);
    for (int ms = 0; ms < 60000 && engine_.DownloadMode(); ++ms) Tick();

    EXPECT_FALSE(engine_.DownloadMode());
    EXPECT_TRUE(programmedWhileOpen);
    EXPECT_EQ(Dialogs(), GetParam().dialogs);
    const sim::MonitorStats& stats = board_->stats();
    EXPECT_EQ(stats.checksumErrors, 0u);
    EXPECT_EQ(stats.framingErrors, 0u);
    EXPECT_EQ(stats.endRecords, 1u);
    EXPECT_EQ(stats.erases, GetParam().erases);
    EXPECT_EQ(stats.eraseFailures, static_cast<std::uint64_t>(GetParam().board.eraseFailures));
    EXPECT_EQ(board_->flash().Image(), image.data);
}

sim::MonitorOptions Board(int eraseFailures, bool errorAddress) {
    sim::MonitorOptions options;
    options.eraseFailures = eraseFailures;
    options.errorAddress = errorAddress;
    return options;
}

const BoardCase kBoardCases[] = {
    {"Plain", Board(0, false), {"Transfer Compelete"}, 1},
    // The fourth erase request since arming warns once; the fourth erase
    // works and the dialogue goes on.
    {"EraseFailsThreeTimes", Board(3, false), {"Can not erase!", "Transfer Compelete"}, 1},
    {"ErrorAtAnAddressErasesAgain", Board(0, true), {"Transfer Compelete"}, 2},
};

INSTANTIATE_TEST_SUITE_P(Boards, EngineWithBoard, ::testing::ValuesIn(kBoardCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
