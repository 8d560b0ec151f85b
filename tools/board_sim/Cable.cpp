#include "tools/board_sim/Cable.h"

#include <iostream>

namespace sim {

Cable::Cable(std::optional<std::filesystem::path> mapAs, bool printPath, std::string device)
    : mapAs_(std::move(mapAs)), printPath_(printPath), device_(std::move(device)) {}

Cable::~Cable() { Unplug(); }

bool Cable::Plug(std::string& error) {
    if (plugged()) return true;
    if (!device_.empty()) return PlugDevice(error);
    auto pty = std::make_unique<PseudoTerminal>();
    if (pty->ok() && pty->slavePath() == lastPath_) {
        // The kernel hands out the lowest free number, which is the old one
        // once nobody holds it: keep that pair while a second one opens, so
        // the board comes back on a new node, then let it go.
        auto other = std::make_unique<PseudoTerminal>();
        if (other->ok()) pty = std::move(other);
    }
    if (!pty->ok()) {
        error = pty->error();
        return false;
    }
    std::unique_ptr<DeviceLink> link;
    if (mapAs_) {
        link = DeviceLink::Create(*mapAs_, pty->slavePath(), error);
        if (!link) return false;
    }
    pty_ = std::move(pty);
    link_ = std::move(link);
    lastPath_ = pty_->slavePath();
    if (printPath_) std::cout << lastPath_ << std::endl;
    return true;
}

bool Cable::PlugDevice(std::string& error) {
    auto tty = std::make_unique<TtyLine>(device_);
    if (!tty->ok()) {
        error = tty->error();
        return false;
    }
    std::unique_ptr<DeviceLink> link;
    if (mapAs_) {
        link = DeviceLink::Create(*mapAs_, device_, error);
        if (!link) return false;
    }
    tty_ = std::move(tty);
    link_ = std::move(link);
    lastPath_ = device_;
    if (printPath_) std::cout << lastPath_ << std::endl;
    return true;
}

void Cable::Unplug() {
    // The entry first: a tool retrying through the map finds nothing rather
    // than a node about to hang up.
    link_.reset();
    pty_.reset();
    tty_.reset();
}

}  // namespace sim
