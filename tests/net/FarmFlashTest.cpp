// orba-flash through the real port server (ser2net) to the simulated board,
// paced at 57600 as a board's UART is: both URL forms, a second client, the
// board pulled and back, the server stopped and started again, the
// settings the server applied, and --until transfer's close.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "tests/flash/FlasherFixture.h"
#include "tests/net/PortServer.h"

namespace {

using namespace flashtest;
using nettest::PortServer;

constexpr int kBaud = 57600;

QJsonObject ReadJson(const fs::path& path) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(ReadWholeFile(path))).object();
}

// The line's own time for `bytes`, ten bits a byte, in milliseconds.
double LineMs(qint64 bytes) { return static_cast<double>(bytes) * 10.0 * 1000.0 / kBaud; }

class FarmTest : public FlasherTest {
protected:
    // A board pacing its line, exported by a server of its own.
    void StartFarm(const std::vector<std::string>& boardArgs = {}, const std::string& lineSettings = "57600n81") {
        std::vector<std::string> args = {"--baud", std::to_string(kBaud)};
        args.insert(args.end(), boardArgs.begin(), boardArgs.end());
        bench_ = StartBoard("board", args);
        ASSERT_FALSE(bench_->device.empty());
        server_ = std::make_unique<PortServer>(Work(), lineSettings);
        exported_ = &server_->Add(bench_->folder / "config" / "orba-monitor" / "devices" / "com1");
        ASSERT_TRUE(server_->Start()) << server_->Log();
    }

    void ExpectProgrammed(const Image& image, int downloads = 1) {
        ASSERT_EQ(bench_->board.Quit(), 0);
        auto summary = bench_->board.Summary();
        EXPECT_EQ(summary["checksum_errors"], "0");
        EXPECT_EQ(summary["framing_errors"], "0");
        EXPECT_EQ(summary["end_records"], std::to_string(downloads));
        EXPECT_TRUE(bench_->board.FlashImage() == image.data) << "the flash holds exactly the image's data";
    }

    void PulledAndBack(const std::string& afterBytes, bool afterTransferCompelete);

    std::unique_ptr<Bench> bench_;
    std::unique_ptr<PortServer> server_;
    const PortServer::Export* exported_ = nullptr;
};

// The image streams at the line's pace, not at the socket's: the transfer
// ("Transfer Compelete" comes when the last byte could be sent) takes at
// least the line time of all but the output queue's 2048 bytes.
TEST_F(FarmTest, ADownloadThroughEitherFormLandsWholeAtTheLinesPace) {
    StartFarm();
    const Image image = MakeImage({"--type", "3", "--size", "8K", "--record-bytes", "32"});
    for (const std::string& url : {exported_->RfcUrl(), exported_->RawUrl()}) {
        SCOPED_TRACE(url);
        Flasher flasher(Work());
        ASSERT_TRUE(flasher.Start({"--port", url, "--json", (Work() / "run.json").string()}));
        ASSERT_TRUE(flasher.WaitForStderr("armed")) << flasher.Stderr();
        ASSERT_TRUE(bench_->board.Reset());
        ASSERT_EQ(flasher.Wait(), 0) << flasher.Stderr();
        const QJsonObject json = ReadJson(Work() / "run.json");
        EXPECT_EQ(json["device"].toString().toStdString(), url);
        const qint64 wire = json["image"]["bytes"].toInteger();
        EXPECT_EQ(json["bytes_sent"].toInteger(), wire);
        EXPECT_GE(json["phases_ms"]["transfer"].toDouble(), LineMs(wire - 2048)) << "paced by the line";
    }
    ExpectProgrammed(image, 2);
}

// --until transfer ends at "Transfer Compelete", but the program closes
// the connection only once the line could have carried every byte: the
// server drops what it still holds when its client goes.
TEST_F(FarmTest, UntilTransferLeavesOnlyOnceTheWholeImageIsAtTheBoard) {
    StartFarm();
    const Image image = MakeImage({"--type", "3", "--size", "8K", "--record-bytes", "32"});
    Flasher flasher(Work());
    ASSERT_TRUE(flasher.Start({"--port", exported_->RawUrl(), "--until", "transfer", "--json",
                               (Work() / "run.json").string()}));
    ASSERT_TRUE(flasher.WaitForStderr("armed")) << flasher.Stderr();
    ASSERT_TRUE(bench_->board.Reset());
    ASSERT_EQ(flasher.Wait(), 0) << flasher.Stderr();
    const QJsonObject json = ReadJson(Work() / "run.json");
    const QJsonObject phases = json["phases_ms"].toObject();
    const double sinceTransferStart =
        phases["total"].toDouble() - phases["check"].toDouble() - phases["open"].toDouble() - phases["wait"].toDouble();
    EXPECT_GE(sinceTransferStart, LineMs(json["image"]["bytes"].toInteger())) << "the line time waited out";
    ExpectProgrammed(image);
}

// A farm's port serves one client; the second is told why in the tool's
// words, on either form.
TEST_F(FarmTest, ASecondClientIsRefusedAsInUseByAnotherProgram) {
    StartFarm();
    MakeImage({"--type", "3", "--size", "1K", "--record-bytes", "32"});
    for (const std::string& url : {exported_->RfcUrl(), exported_->RawUrl()}) {
        SCOPED_TRACE(url);
        Flasher first(Work());
        ASSERT_TRUE(first.Start({"--port", url}));
        ASSERT_TRUE(first.WaitForStderr("armed")) << first.Stderr();
        Flasher second(Work());
        ASSERT_TRUE(second.Start({"--port", url}));
        // The refusal comes at once; should the machine be too slow for
        // the open's wait, the second run hears it as a loss, in the same
        // words, and keeps trying.
        EXPECT_TRUE(second.WaitForStderr("in use by another program")) << second.Stderr();
        first.Signal(SIGTERM);
        if (second.pid() > 0) second.Signal(SIGTERM);
        EXPECT_TRUE(first.Wait().has_value());
        // The second may be on its way out with its refusal's status when the
        // signal comes (its handler already gone): ended either way.
        second.Wait();
        EXPECT_EQ(second.pid(), 0) << "the second run has ended";
    }
}

// The server opens the board's tty when the client connects and applies
// what RFC 2217 asked for, over its own configured 9600: the board's tty
// reads back 57600.
TEST_F(FarmTest, TheServerAppliesTheLineSettingsAskedOverRfc2217) {
    StartFarm({}, "9600n81");
    MakeImage({"--type", "3", "--size", "1K", "--record-bytes", "32"});
    Flasher flasher(Work());
    ASSERT_TRUE(flasher.Start({"--port", exported_->RfcUrl()}));
    ASSERT_TRUE(flasher.WaitForStderr("armed")) << flasher.Stderr();
    // The server's answer to the speed came before the open returned: the
    // tty has it now.
    const int fd = ::open(exported_->device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios line{};
    ASSERT_EQ(tcgetattr(fd, &line), 0);
    ::close(fd);
    EXPECT_EQ(cfgetospeed(&line), B57600);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB), 0u);
    flasher.Signal(SIGTERM);
    EXPECT_TRUE(flasher.Wait().has_value()) << flasher.Stderr();
}

// The board pulled mid-image: the server hangs up on the client, refuses
// new ones while the board's link is gone, and serves again once it is
// back; the image goes again whole. Cut early, or after "Transfer
// Compelete" (the last 2048 bytes still on the line), when the second
// transfer completes inside the first one's wait for the board.
void FarmTest::PulledAndBack(const std::string& afterBytes, bool afterTransferCompelete) {
    StartFarm({"--unplug-after", afterBytes, "--replug-after", "300"});
    const Image image = MakeImage({"--type", "3", "--size", "8K", "--record-bytes", "32"});
    Flasher flasher(Work());
    ASSERT_TRUE(flasher.Start({"--port", exported_->RfcUrl(), "--json", (Work() / "run.json").string()}));
    ASSERT_TRUE(flasher.WaitForStderr("armed")) << flasher.Stderr();
    ASSERT_TRUE(bench_->board.Reset());
    ASSERT_TRUE(flasher.WaitForStderr("lost: waiting for it to return")) << flasher.Stderr();
    ASSERT_TRUE(flasher.WaitForStderr("is back")) << flasher.Stderr();
    ASSERT_TRUE(bench_->board.Reset());
    ASSERT_EQ(flasher.Wait(), 0) << flasher.Stderr();
    const std::string err = flasher.Stderr();
    EXPECT_EQ(err.find("Transfer Compelete") < err.find("lost: waiting"), afterTransferCompelete) << err;
    // Closed or reset, as the server found our bytes unread or not.
    const std::string endpoint = exported_->RfcUrl().substr(std::string("rfc2217://").size());
    EXPECT_NE(flasher.Stderr().find("the device has gone (" + endpoint + ": the"), std::string::npos)
        << flasher.Stderr();
    const QJsonObject json = ReadJson(Work() / "run.json");
    EXPECT_GE(json["losses"].toInt(), 1);
    EXPECT_EQ(ReportSchemaFaults(Work() / "run.json"), "");
    EXPECT_EQ(json["bytes_sent"].toInteger(), json["image"]["bytes"].toInteger());
    ExpectProgrammed(image);
}

TEST_F(FarmTest, ABoardPulledMidImageAndBackGetsTheWholeImageAgain) { PulledAndBack("3000", false); }

TEST_F(FarmTest, ABoardPulledAfterTransferCompeleteAndBackGetsTheWholeImageAgain) {
    PulledAndBack("10000", true);
}

// The server itself stops mid-image (an exporter restarted): the
// connection goes, new ones are refused, and once the server is back the
// port is too and the image goes again whole.
TEST_F(FarmTest, TheServerStoppedAndStartedAgainMidImage) {
    StartFarm();
    const Image image = MakeImage({"--type", "3", "--size", "8K", "--record-bytes", "32"});
    Flasher flasher(Work());
    ASSERT_TRUE(flasher.Start({"--port", exported_->RawUrl(), "--json", (Work() / "run.json").string()}));
    ASSERT_TRUE(flasher.WaitForStderr("armed")) << flasher.Stderr();
    ASSERT_TRUE(bench_->board.Reset());
    ASSERT_TRUE(flasher.WaitForStderr(" 20%")) << flasher.Stderr();
    ASSERT_TRUE(server_->Stop());
    ASSERT_TRUE(flasher.WaitForStderr("lost: waiting for it to return")) << flasher.Stderr();
    ASSERT_TRUE(flasher.WaitForStderr("Connection refused")) << flasher.Stderr();
    ASSERT_TRUE(server_->Start()) << server_->Log();
    ASSERT_TRUE(flasher.WaitForStderr("is back")) << flasher.Stderr();
    ASSERT_TRUE(bench_->board.Reset());
    ASSERT_EQ(flasher.Wait(), 0) << flasher.Stderr();
    EXPECT_GE(ReadJson(Work() / "run.json")["losses"].toInt(), 1);
    ExpectProgrammed(image);
}

}  // namespace
