// The null-modem cable between QEMU's two serial devices: bytes read from
// one side wait in memory until the other side takes them. Both sides are
// read at every chance, whatever the other does, because QEMU's usb-serial
// writes to its character device while it holds QEMU's global lock: a side
// left unread would freeze the whole guest.
#pragma once

#include <cstddef>
#include <string>

namespace lab {

class Joiner {
public:
    // What may wait for one side before the oldest bytes are dropped, as a
    // UART's receiver overruns; far more than any test sends unread.
    static constexpr std::size_t kMaxWaiting = 4 << 20;

    // fds are non-blocking sockets, -1 while not connected.
    void SetSides(int usb, int uart) {
        fd_[0] = usb;
        fd_[1] = uart;
    }
    // While the adapter is pulled, what the board sends is lost, as on a
    // cable pulled out of its plug; what waited for the adapter goes too.
    void SetAdapterPresent(bool present);

    // Poll events each side wants.
    short Events(int side) const;
    // Reads what is there from `side` (after a POLLIN) or writes what waits
    // for it (after a POLLOUT). False once that side has hung up or failed.
    bool Read(int side);
    bool Write(int side);

    std::size_t waiting(int side) const { return toSide_[side].size(); }
    unsigned long long carried(int side) const { return carried_[side]; }

private:
    int fd_[2] = {-1, -1};
    std::string toSide_[2];
    unsigned long long carried_[2] = {0, 0};  // bytes written to each side
    bool adapterPresent_ = true;
};

}  // namespace lab
