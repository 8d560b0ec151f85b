/*
 * Runs a simulated board as a child process and plays the tool at the other end of its line. The
 * fixture gives each test a temporary folder, starts the board with its output files there, and
 * polls the summary file until a key reads the wanted value. Port works on a non-blocking
 * descriptor and waits in poll until a deadline fixed at the start of each call. WaitFor and
 * WaitForHangUp both consume input, so what one has read from the descriptor is gone for the
 * other.
 */
#include "tests/tools/BoardSimFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "tests/support/WaitUntil.h"

namespace tooltest {

namespace fs = std::filesystem;

// poll takes a negative timeout as no limit, so a passed deadline must come out as 0.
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

// A file not yet written reads as empty text and gives an empty map, so callers can poll. The
// first = splits: a=b=c gives a the value b=c.
std::map<std::string, std::string> ReadSummary(const fs::path& path) {
    std::map<std::string, std::string> values;
    std::istringstream lines(ReadFile(path));
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

bool Port::Open(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    buffer_.clear();
    termios settings{};
    tcgetattr(fd_, &settings);
    cfmakeraw(&settings);
    return tcsetattr(fd_, TCSANOW, &settings) == 0;
}

void Port::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

std::optional<std::string> Port::WaitFor(const std::string& text, Clock::duration within) {
    const auto deadline = Clock::now() + within;
    for (;;) {
        // Lines left from an earlier read are searched before the descriptor is polled. Text after
        // the match and an unfinished last line stay buffered for the next call.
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

std::size_t Port::Send(const std::string& bytes, Clock::duration within) {
    const auto deadline = Clock::now() + within;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(fd_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        // A full line gives EAGAIN and waits in poll below; other errors end the loop with a short
        // count.
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        pollfd fd{fd_, POLLOUT, 0};
        if (poll(&fd, 1, RemainingMs(deadline)) <= 0) break;
    }
    return sent;
}

bool Port::WaitForHangUp(Clock::duration within) {
    const auto deadline = Clock::now() + within;
    for (;;) {
        pollfd fd{fd_, POLLIN, 0};
        if (poll(&fd, 1, RemainingMs(deadline)) <= 0) return false;
        // poll reports POLLHUP without being asked for it.
        if (fd.revents & POLLHUP) return true;
        // Text still on its way; end of file or a failure without POLLHUP
        // is not the hang-up a tool watches for.
        char chunk[4096];
        const ssize_t got = read(fd_, chunk, sizeof chunk);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return false;
    }
}

void BoardSimProcess::SetUp() {
    // mkdtemp writes the name over the XXXXXX, so this must be a writable array.
    char pattern[] = "/tmp/orba-board-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
}

void BoardSimProcess::TearDown() {
    board_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::string BoardSimProcess::StartBoard(std::vector<std::string> extra) {
    fs::remove(summary());  // no stale summary from an earlier board
    fs::remove(flashOut());
    std::vector<std::string> args = {"--print-path", "--com", "7", "--config-home", (dir_ / "config").string(),
                                     "--summary", summary().string(), "--flash-out", flashOut().string(),
                                     "--reply-delay", "5"};
    args.insert(args.end(), extra.begin(), extra.end());
    board_ = std::make_unique<ChildProcess>(ToolPath("orba-board-sim"), args);
    EXPECT_TRUE(board_->started());
    const auto path = board_->ReadLine(kPatience);
    EXPECT_TRUE(path.has_value()) << "the board prints its device path";
    return path.value_or("");
}

std::map<std::string, std::string> BoardSimProcess::SummaryWhen(const std::string& key, const std::string& value) {
    std::map<std::string, std::string> values;
    // Each try overwrites `values`, so the last reading serves both the result and the failure
    // message. A key not there reads as empty.
    if (!testsupport::WaitUntil([&] { return (values = ReadSummary(summary()))[key] == value; },
                                std::chrono::ceil<std::chrono::milliseconds>(kPatience), 10ms))
        ADD_FAILURE() << key << " never became " << value << " (last " << values[key] << ")";
    return values;
}

}  // namespace tooltest
