// orba-term on a board farm's port through the real port server (ser2net):
// the console a script runs (piped input, --start), a whole download at the
// line's pace on either URL form, and the board's lines around it.
#include "tests/flash/FlasherFixture.h"
#include "tests/net/PortServer.h"

namespace {

using namespace flashtest;
using nettest::PortServer;

class FarmTermTest : public FlasherTest {
protected:
    void SetUp() override {
        FlasherTest::SetUp();
        bench_ = StartBoard("board", {"--baud", "57600", "--say", "complete:booting the new image"});
        ASSERT_FALSE(bench_->device.empty());
        server_ = std::make_unique<PortServer>(Work());
        exported_ = &server_->Add(bench_->folder / "config" / "orba-monitor" / "devices" / "com1");
        ASSERT_TRUE(server_->Start()) << server_->Log();
    }

    std::unique_ptr<Bench> bench_;
    std::unique_ptr<PortServer> server_;
    const PortServer::Export* exported_ = nullptr;
};

// Armed by --start, the download answers the board's prompts through the
// server; the board's lines stay on stdout, the tool's words on stderr, and
// the end of input ends the run.
TEST_F(FarmTermTest, ADownloadFromTheConsoleLandsWholeThroughEitherForm) {
    const Image image = MakeImage({"--type", "3", "--size", "4K", "--record-bytes", "32"});
    int downloads = 0;
    for (const std::string& url : {exported_->RfcUrl(), exported_->RawUrl()}) {
        SCOPED_TRACE(url);
        Flasher term(Work());
        term.RunInstead(ORBA_TERM_PATH);
        ASSERT_TRUE(term.Start({"--port", url, "--start"}));
        ASSERT_TRUE(term.WaitForStderr("[orba] Start: armed")) << term.Stderr();
        ASSERT_TRUE(bench_->board.Reset());
        ASSERT_TRUE(term.WaitForStderr("[orba] Transfer Compelete")) << term.Stderr();
        ++downloads;
        ASSERT_TRUE(term.WaitUntil([&] { return term.Stdout().find("booting the new image\n") != std::string::npos; }))
            << term.Stdout();
        term.CloseStdin();
        ASSERT_EQ(term.Wait(), 0) << term.Stderr();
        const std::string out = term.Stdout();
        EXPECT_NE(out.find("Program complete\nbooting the new image\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("[orba]"), std::string::npos) << "the tool's words stay off stdout";
    }
    ASSERT_EQ(bench_->board.Quit(), 0);
    auto summary = bench_->board.Summary();
    EXPECT_EQ(summary["checksum_errors"], "0");
    EXPECT_EQ(summary["end_records"], std::to_string(downloads));
    EXPECT_TRUE(bench_->board.FlashImage() == image.data) << "the flash holds exactly the image's data";
}

}  // namespace
