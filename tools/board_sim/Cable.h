// The board's USB cable: its pseudo-terminal and its device-map entry, which
// come and go together. Unplugging removes the entry and closes the pty
// (master and the slave the board holds itself), so a port the tool has
// open hangs up; plugging in opens a new pty and points the entry at it.
// On an existing tty (a UART, a real cable) instead, plugging in opens that
// tty and unplugging closes it: the line itself stays.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tools/board_sim/DeviceLink.h"
#include "tools/board_sim/PseudoTerminal.h"
#include "tools/board_sim/TtyLine.h"

namespace sim {

class Cable {
public:
    // mapAs: the device-map entry to keep (none: not mapped). printPath:
    // print each new slave path on stdout, a line, once the entry exists.
    // device: play on this tty instead of a pseudo-terminal of our own.
    Cable(std::optional<std::filesystem::path> mapAs, bool printPath, std::string device = {});
    ~Cable();
    Cable(const Cable&) = delete;
    Cable& operator=(const Cable&) = delete;

    // Opens a new pty, on another /dev/pts node than the last one where the
    // kernel allows, and maps it. False, left unplugged, with a message on
    // failure (also when the entry is taken by someone else meanwhile).
    bool Plug(std::string& error);
    // Removes the entry, then closes the pty. Nothing if unplugged.
    void Unplug();

    bool plugged() const { return pty_ != nullptr || tty_ != nullptr; }
    // The board's end of the line; -1 when unplugged.
    int master() const { return pty_ ? pty_->master() : tty_ ? tty_->fd() : -1; }
    // The current slave path, or the last one when unplugged.
    const std::string& slavePath() const { return lastPath_; }
    const DeviceLink* link() const { return link_.get(); }

private:
    bool PlugDevice(std::string& error);

    std::optional<std::filesystem::path> mapAs_;
    bool printPath_;
    std::string device_;
    std::unique_ptr<PseudoTerminal> pty_;
    std::unique_ptr<TtyLine> tty_;
    std::unique_ptr<DeviceLink> link_;
    std::string lastPath_;
};

}  // namespace sim
