// What the lab's tests in the guest stand on: the line to the host that
// pulls and plugs the USB adapter, the adapter's current node, and the
// simulated board playing on the guest's UART.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/ChildProcess.h"

namespace lab {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Everything runs emulated (TCG) with sanitizers: a deadline only catches a
// hang, it measures nothing.
inline constexpr auto kPatience = 60s;

// The virtio-serial port to orba-lab-host (ORBA_LAB_CONTROL). Each request
// returns once the host has done it: "unplug" once QEMU has removed the
// adapter, "plug" once QEMU has attached it again (the guest enumerates it
// afterwards).
class HostControl {
public:
    HostControl();
    ~HostControl();
    bool ok() const { return fd_ >= 0; }
    // The host's answer ("done", "failed: ..."), or nothing by the deadline.
    std::optional<std::string> Ask(const std::string& request);

private:
    int fd_ = -1;
    std::string buffer_;
};

// /dev/ttyUSBn of the attached adapter, if one is attached and its node is
// there (no udev in the guest: devtmpfs makes the node).
std::optional<std::string> AdapterNode();
// Waits for an adapter node (other than `not_`, if given); nothing by the
// deadline.
std::optional<std::string> WaitForAdapterNode(const std::string& not_ = {}, Clock::duration within = kPatience);
bool WaitForNoAdapter(Clock::duration within = kPatience);

// orba-board-sim on the guest's UART (ORBA_LAB_BOARD_TTY, default
// /dev/ttyS1), driven through its stdin.
class LabBoard {
public:
    explicit LabBoard(const std::filesystem::path& folder);
    bool Start();
    bool Command(const std::string& line);
    std::optional<int> Quit();
    std::map<std::string, std::string> Summary() const;
    std::string FlashImage() const;
    // Waits until the summary's `key` reaches at least `value`.
    bool WaitSummaryAtLeast(const std::string& key, unsigned long long value, Clock::duration within = kPatience);

private:
    std::filesystem::path summary_, flash_;
    std::unique_ptr<tooltest::ChildProcess> process_;
};

}  // namespace lab
