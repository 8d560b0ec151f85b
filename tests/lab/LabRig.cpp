/*
 * Gives the guest's tests their line to the host, the adapter lookup and the simulated board. Ask
 * sends one line and collects the answer in a buffer that outlives the call. The adapter waits
 * look at sysfs afresh on each try. The board is a child process: Start comes before Command, Quit
 * ends it, and its results are read back from files, so they can be read after Quit too.
 */
#include "tests/lab/LabRig.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/support/WaitUntil.h"
#include "tests/tools/BoardSimFixture.h"

namespace lab {

namespace fs = std::filesystem;

namespace {

// Clamped at zero because poll takes a negative timeout as "wait forever"; with 0 it still reports
// data that is already there.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

HostControl::HostControl() {
    const char* path = std::getenv("ORBA_LAB_CONTROL");
    // Non-blocking, so that waiting happens in Ask's poll, under its deadline. If the open fails,
    // fd_ stays negative and Ask returns nothing.
    if (path) fd_ = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

HostControl::~HostControl() {
    if (fd_ >= 0) close(fd_);
}

std::optional<std::string> HostControl::Ask(const std::string& request) {
    if (fd_ < 0) return std::nullopt;
    const std::string line = request + "\n";
    if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
    const auto deadline = Clock::now() + kPatience;
    for (;;) {
        // Looked at before polling, since an earlier read may have brought a whole line. From
        // "done\nfa" this returns "done" and keeps "fa".
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string answer = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return answer;
        }
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, RemainingMs(deadline)) <= 0) return std::nullopt;
        char chunk[256];
        const ssize_t got = read(fd_, chunk, sizeof chunk);
        if (got > 0) buffer_.append(chunk, static_cast<std::size_t>(got));
        else if (got == 0 || (errno != EAGAIN && errno != EINTR)) return std::nullopt;
    }
}

std::optional<std::string> AdapterNode() {
    std::error_code code;
    // With the error code, a directory that can't be opened gives an empty loop, not an exception.
    for (const auto& entry : fs::directory_iterator("/sys/bus/usb-serial/devices", code)) {
        const fs::path node = fs::path("/dev") / entry.path().filename();
        if (fs::exists(node, code)) return node.string();
    }
    return std::nullopt;
}

std::optional<std::string> WaitForAdapterNode(const std::string& not_, Clock::duration within) {
    std::optional<std::string> node;
    // sysfs gives nothing to wait on
    const bool found = testsupport::WaitUntil([&] { return (node = AdapterNode()) && *node != not_; },
                                              std::chrono::ceil<std::chrono::milliseconds>(within), 2ms);
    // On a timeout `node` may still hold the excluded name, so `found` decides.
    return found ? node : std::nullopt;
}

bool WaitForNoAdapter(Clock::duration within) {
    return testsupport::WaitUntil([] { return !AdapterNode(); }, std::chrono::ceil<std::chrono::milliseconds>(within),
                                  2ms);
}

LabBoard::LabBoard(const fs::path& folder) : summary_(folder / "board-summary.txt"), flash_(folder / "board-flash.bin") {}

bool LabBoard::Start() {
    const char* tty = std::getenv("ORBA_LAB_BOARD_TTY");
    const std::string device = tty ? tty : "/dev/ttyS1";
    process_ = std::make_unique<tooltest::ChildProcess>(
        tooltest::ToolPath("orba-board-sim"),
        std::vector<std::string>{"--device", device, "--print-path", "--summary", summary_.string(), "--flash-out",
                                 flash_.string(), "--quiet"});
    // Up only once the simulator's first line names the device it was given.
    return process_->started() && process_->ReadLine(kPatience) == device;
}

bool LabBoard::Command(const std::string& line) { return process_ && process_->WriteStdin(line + "\n"); }

std::optional<int> LabBoard::Quit() {
    if (!process_) return std::nullopt;
    process_->CloseStdin();
    auto status = process_->Wait(kPatience);
    // Dropping the process makes a second Quit harmless, as when TearDown follows a test that
    // already quit.
    process_.reset();
    return status;
}

std::map<std::string, std::string> LabBoard::Summary() const { return tooltest::ReadSummary(summary_); }

std::string LabBoard::FlashImage() const { return tooltest::ReadFile(flash_); }

bool LabBoard::WaitSummaryAtLeast(const std::string& key, unsigned long long value, Clock::duration within) {
    // The summary is a file the board rewrites.
    return testsupport::WaitUntil(
        [&] {
            const auto values = Summary();
            const auto found = values.find(key);
            // A missing key counts as not reached, even for 0.
            return found != values.end() && std::strtoull(found->second.c_str(), nullptr, 10) >= value;
        },
        std::chrono::ceil<std::chrono::milliseconds>(within), 10ms);
}

}  // namespace lab
