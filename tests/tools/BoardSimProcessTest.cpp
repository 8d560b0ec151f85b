// The real orba-board-sim and orba-mkimage, driven over a pseudo-terminal the
// way the monitoring tool drives a board: open the mapped port, reset, answer
// the prompts, stream an image, and read back what the board verified.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/tools/ChildProcess.h"
#include "tests/tools/WireForm.h"
#include "tools/common/SRecord.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tooltest::ChildProcess;
using tooltest::Clock;

constexpr auto kPatience = 20s;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::map<std::string, std::string> ReadSummary(const fs::path& path) {
    std::map<std::string, std::string> values;
    std::istringstream lines(ReadFile(path));
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// The tool's end of the cable: the slave side, raw, as a serial port.
class Port {
public:
    explicit Port(const std::string& path) { Open(path); }
    ~Port() { Close(); }

    bool Open(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return false;
        termios settings{};
        tcgetattr(fd_, &settings);
        cfmakeraw(&settings);
        return tcsetattr(fd_, TCSANOW, &settings) == 0;
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool ok() const { return fd_ >= 0; }

    // The next line holding `text`, skipping lines before it; nothing if
    // none comes in time or the line fails.
    std::optional<std::string> WaitFor(const std::string& text, Clock::duration within = kPatience) {
        const auto deadline = Clock::now() + within;
        for (;;) {
            for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.find(text) != std::string::npos) return line;
            }
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, RemainingMs(deadline)) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t got = read(fd_, chunk, sizeof chunk);
            if (got > 0) buffer_.append(chunk, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EAGAIN && errno != EINTR)) return std::nullopt;  // the board is gone
        }
    }

    // Writes all bytes, waiting while the line is full; the count written.
    std::size_t Send(const std::string& bytes, Clock::duration within = kPatience) {
        const auto deadline = Clock::now() + within;
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + sent, bytes.size() - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) break;
            pollfd fd{fd_, POLLOUT, 0};
            if (poll(&fd, 1, RemainingMs(deadline)) <= 0) break;
        }
        return sent;
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

class BoardSimProcess : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orba-board-sim-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        board_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Starts the board mapped as COM7 in a private device map; the slave path.
    std::string StartBoard(std::vector<std::string> extra = {}) {
        fs::remove(summary());  // no stale summary from an earlier board
        fs::remove(flashOut());
        std::vector<std::string> args = {"--print-path", "--com", "7", "--config-home", (dir_ / "config").string(),
                                         "--summary", summary().string(), "--flash-out", flashOut().string(),
                                         "--reply-delay", "5"};
        args.insert(args.end(), extra.begin(), extra.end());
        board_ = std::make_unique<ChildProcess>(tooltest::ToolPath("orba-board-sim"), args);
        EXPECT_TRUE(board_->started());
        const auto path = board_->ReadLine(kPatience);
        EXPECT_TRUE(path.has_value()) << "the board prints its device path";
        return path.value_or("");
    }

    fs::path link() const { return dir_ / "config" / "orba-monitor" / "devices" / "com7"; }
    fs::path summary() const { return dir_ / "summary.txt"; }
    fs::path flashOut() const { return dir_ / "flash.bin"; }

    // The summary once `key` reads `value`; fails the test if it never does.
    std::map<std::string, std::string> SummaryWhen(const std::string& key, const std::string& value) {
        const auto deadline = Clock::now() + kPatience;
        for (;;) {
            auto values = ReadSummary(summary());
            if (values[key] == value) return values;
            if (Clock::now() >= deadline) {
                ADD_FAILURE() << key << " never became " << value << " (last " << values[key] << ")";
                return values;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    fs::path dir_;
    std::unique_ptr<ChildProcess> board_;
};

TEST_F(BoardSimProcess, ProgramsGeneratedImagesAndCountsABadChecksum) {
    struct Case {
        const char* type;
        const char* size;
        const char* recordBytes;
        const char* base;
        std::uint64_t bytes;
    };
    for (const Case c : {Case{"1", "1K", "32", "0x0", 1024}, Case{"2", "100000", "251", "0x10000", 100000},
                         Case{"3", "1M", "128", "0x80000000", 1048576}}) {
        SCOPED_TRACE(testing::Message() << "S" << c.type << " " << c.size);
        const fs::path image = dir_ / "os.hex.tmp";
        const fs::path data = dir_ / "data.bin";
        ASSERT_EQ(tooltest::RunToEnd(tooltest::ToolPath("orba-mkimage"),
                                     {"--type", c.type, "--size", c.size, "--record-bytes", c.recordBytes, "--base",
                                      c.base, "--seed", "42", "--out", image.string(), "--data-out", data.string()}),
                  0);
        const std::string wire = tooltest::WireImage(ReadFile(image));

        const std::string device = StartBoard();
        ASSERT_FALSE(device.empty());
        ASSERT_TRUE(fs::is_symlink(link()));
        EXPECT_EQ(fs::read_symlink(link()), device);
        Port port(device);
        ASSERT_TRUE(port.ok());

        // The tool may close its port and open it again: the board's line
        // lives on meanwhile, and what it printed then is still there.
        port.Close();
        ASSERT_TRUE(board_->WriteStdin("reset\n"));
        SummaryWhen("resets", "1");
        ASSERT_TRUE(port.Open(device));
        ASSERT_TRUE(port.WaitFor("vmfltot"));
        port.Send(" ");
        ASSERT_TRUE(port.WaitFor("started"));
        port.Send("E");
        ASSERT_TRUE(port.WaitFor("OKAY"));
        port.Send("L");
        ASSERT_TRUE(port.WaitFor("Now"));
        ASSERT_EQ(port.Send(wire), wire.size());
        const auto done = port.WaitFor("Program");
        ASSERT_TRUE(done);
        EXPECT_NE(done->find("complete"), std::string::npos);
        SummaryWhen("end_records", "1");
        EXPECT_EQ(ReadFile(flashOut()), ReadFile(data)) << "the flash holds exactly the image's data";

        // A second load with one corrupted data byte under a valid frame.
        std::string first = tooltest::WireRecord(tools::EncodeRecord(1, 0, std::vector<std::uint8_t>{1, 2, 3}));
        first[5] ^= 0x01;
        port.Send("L");
        ASSERT_TRUE(port.WaitFor("Now"));
        port.Send(first + tooltest::WireRecord(tools::EncodeRecord(9, 0, {})));
        EXPECT_EQ(port.WaitFor("rejected"), "Record 1 rejected: bad checksum");
        ASSERT_TRUE(port.WaitFor("Program complete"));

        board_->CloseStdin();  // end of stdin quits
        EXPECT_EQ(board_->Wait(kPatience), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link()))) << "the map entry goes with the board";
        auto values = ReadSummary(summary());
        EXPECT_EQ(values["end_records"], "2");
        EXPECT_EQ(values["checksum_errors"], "1");
        EXPECT_EQ(values["framing_errors"], "0");
        EXPECT_EQ(values["stray_bytes"], "0");
        EXPECT_EQ(values["data_bytes"], std::to_string(c.bytes));
        EXPECT_EQ(values["resets"], "1");
        EXPECT_EQ(values["erases"], "1");
        EXPECT_EQ(std::stoul(values["flash_base"], nullptr, 16), std::stoul(c.base, nullptr, 16));
        EXPECT_EQ(ReadFile(flashOut()), ReadFile(data)) << "the bad record changed nothing";
        board_.reset();
    }
}

TEST_F(BoardSimProcess, StopsReadingOnRequestYetStillAnswersResetsAndSignals) {
    const std::string device = StartBoard({"--stop-reading-after", "100"});
    ASSERT_FALSE(device.empty());
    Port port(device);
    ASSERT_TRUE(port.ok());
    // The tool's sends stall once the line's buffers are full.
    const std::string flood(1 << 20, 'x');
    EXPECT_LT(port.Send(flood, 500ms), flood.size());
    board_->WriteStdin("save\n");
    EXPECT_EQ(SummaryWhen("received_bytes", "100")["stray_bytes"], "0") << "nothing read while halted";

    // SIGUSR1 resets the board; it still talks while it does not listen.
    ASSERT_EQ(kill(board_->pid(), SIGUSR1), 0);
    ASSERT_TRUE(port.WaitFor("vmfltot"));
    ASSERT_EQ(kill(board_->pid(), SIGTERM), 0);
    EXPECT_EQ(board_->Wait(kPatience), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
    EXPECT_EQ(ReadSummary(summary())["resets"], "1");
}

TEST_F(BoardSimProcess, ReplacesAStaleMapEntryButNotALiveOne) {
    fs::create_directories(link().parent_path());
    fs::create_symlink("/dev/pts/nonexistent-orba", link());
    const std::string device = StartBoard();
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(fs::read_symlink(link()), device);

    // A second board cannot take COM7 while the first one holds it.
    ChildProcess second(tooltest::ToolPath("orba-board-sim"),
                        {"--com", "7", "--config-home", (dir_ / "config").string(), "--quiet"});
    EXPECT_EQ(second.Wait(kPatience), 1);
    EXPECT_EQ(fs::read_symlink(link()), device);

    board_->WriteStdin("quit\n");
    EXPECT_EQ(board_->Wait(kPatience), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
}

TEST(MkImageProcess, RefusesBadArguments) {
    const std::vector<std::vector<std::string>> wrong = {
        {"--size", "1K"},                                             // no --out
        {"--out", "/tmp/unused-orba.hex", "--type", "4"},
        {"--out", "/tmp/unused-orba.hex", "--type", "1", "--size", "1M"},
    };
    for (const auto& args : wrong) EXPECT_EQ(tooltest::RunToEnd(tooltest::ToolPath("orba-mkimage"), args), 2);
    EXPECT_EQ(tooltest::RunToEnd(tooltest::ToolPath("orba-mkimage"), {"--out", "/nonexistent-dir/os.hex"}), 1);
}

}  // namespace
