// Shared by the process tests of the simulated board: the tool's end of the
// cable (a slave pty opened as the tool opens a port) and a fixture that
// starts the real orba-board-sim in a private device map.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/ChildProcess.h"

namespace tooltest {

using namespace std::chrono_literals;

inline constexpr auto kPatience = 20s;

int RemainingMs(Clock::time_point deadline);
std::string ReadFile(const std::filesystem::path& path);
std::map<std::string, std::string> ReadSummary(const std::filesystem::path& path);

// The tool's end of the cable: the slave side, raw, as a serial port.
class Port {
public:
    explicit Port(const std::string& path) { Open(path); }
    ~Port() { Close(); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    Port() = default;
    // O_RDWR | O_NOCTTY | O_NONBLOCK, as the tool opens a port.
    bool Open(const std::string& path);
    // Takes over an open non-blocking descriptor (a pty master, as the far
    // end of a line the board plays on).
    void Adopt(int fd) {
        Close();
        fd_ = fd;
        buffer_.clear();
    }
    void Close();
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // The next line holding `text`, skipping lines before it; nothing if
    // none comes in time or the line fails.
    std::optional<std::string> WaitFor(const std::string& text, Clock::duration within = kPatience);

    // Writes all bytes, waiting while the line is full; the count written
    // (short if the deadline passes or the line fails).
    std::size_t Send(const std::string& bytes, Clock::duration within = kPatience);

    // True once the line hangs up (poll reports POLLHUP), reading and
    // dropping whatever arrives before; false if it does not in time.
    bool WaitForHangUp(Clock::duration within = kPatience);

private:
    int fd_ = -1;
    std::string buffer_;
};

class BoardSimProcess : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the board mapped as COM7 in a private device map; the slave path.
    std::string StartBoard(std::vector<std::string> extra = {});

    std::filesystem::path link() const { return dir_ / "config" / "orba-monitor" / "devices" / "com7"; }
    std::filesystem::path summary() const { return dir_ / "summary.txt"; }
    std::filesystem::path flashOut() const { return dir_ / "flash.bin"; }

    // The summary once `key` reads `value`; fails the test if it never does.
    std::map<std::string, std::string> SummaryWhen(const std::string& key, const std::string& value);

    std::filesystem::path dir_;
    std::unique_ptr<ChildProcess> board_;
};

}  // namespace tooltest
