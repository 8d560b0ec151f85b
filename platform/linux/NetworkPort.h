// One serial port served over the network (see PortUrl.h), with the calls
// of a local device: a non-blocking TCP socket, telnet's COM-PORT option for
// rfc2217://, and the line's pace kept here, because the socket takes bytes
// far faster than the far end's line carries them. A connection closed,
// reset or timed out by keepalive counts as a device gone: the socket is
// released at once and every call fails until the object is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Port.h"
#include "platform/net/LinePace.h"
#include "platform/PortUrl.h"

struct telnet_t;
union telnet_event_t;

namespace platform {

// A connection under way, kept between the tries to open a lost port again.
struct PendingConnect {
    int fd = -1;
    std::string target;
    std::int64_t deadlineNs = 0;
    PendingConnect() = default;
    PendingConnect(const PendingConnect&) = delete;
    PendingConnect& operator=(const PendingConnect&) = delete;
    ~PendingConnect();
    void Reset();
};

class NetworkPort final : public Port {
public:
    // Connects, sends the line settings (rfc2217://) and waits briefly for a
    // server's refusal; null with the reason in `why`. With `pending`, a
    // connection not made within 50 ms is left there for the next call
    // (which finishes it or, after 3 s, gives up on it) and counts as absent.
    // Without `pending`, a server still closing its device after its last
    // client is tried again for a bounded time, said once through `notice`;
    // past that time its refusal stands, in its words.
    static std::unique_ptr<NetworkPort> Open(const PortUrl& url, OpenFailure& why, PendingConnect* pending = nullptr,
                                             const std::function<void(const std::string&)>& notice = {});
    // Lingers (bounded) until what was handed over could have left the far
    // end's line: the server drops what it still holds when its client goes.
    ~NetworkPort() override;
    NetworkPort(const NetworkPort&) = delete;
    NetworkPort& operator=(const NetworkPort&) = delete;

    bool ApplySettings(const DeviceControlBlock& dcb) override;
    bool SetQueueSizes(std::uint32_t inQueue, std::uint32_t outQueue) override;
    bool SetTimeouts(const CommTimeouts&) override { return !Lost(); }
    // Input only, as on a local device; over rfc2217:// the server's buffer
    // too, its answer awaited (500 ms at most).
    bool Purge(std::uint32_t flags) override;
    // The output count is what the line could not have carried yet (never
    // less than what the socket holds). Asked for it alone while it leaves no
    // room, this sleeps until the line has room, briefly: a send waiting for
    // the line costs no processor time.
    bool QueueCounts(CommStatus& status) override;
    bool Read(void* buffer, std::uint32_t count, std::uint32_t& read) override;
    bool Write(const void* data, std::uint32_t count, std::uint32_t& written) override;
    // The modem lines as the server last told them (rfc2217://); a raw port
    // has none to tell.
    bool ModemStatus(std::uint32_t& status) override;
    // rfc2217:// sends the one SET-CONTROL; a raw port has no lines to set.
    bool LineFunction(std::uint32_t function) override;
    std::string LineFunctionText() const override { return lineFunctionText_; }

    bool Lost() const override { return fd_ < 0; }
    int ReadableDescriptor() const override { return fd_; }
    // Why the connection went, for the user; empty while it stands.
    std::string LossText() const override { return lossText_; }

private:
    NetworkPort(int fd, const PortUrl& url);
    // One connection and the wait for a refusal; `deviceStillOpen` says
    // whether the refusal was that one.
    static std::unique_ptr<NetworkPort> OpenOnce(const PortUrl& url, OpenFailure& why, PendingConnect* pending,
                                                 bool& deviceStillOpen);
    static void TelnetEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void SendCommand(const std::vector<unsigned char>& command);
    // Takes what the socket holds (into the input, through telnet for
    // rfc2217://); false once the connection went.
    bool Pump();
    // Hands queued socket bytes over; false once the connection went.
    bool FlushOut();
    void Drop(const std::string& why);
    std::uint32_t OutQueued(bool exact);

    int fd_;
    PortUrl url_;
    std::string endpoint_;
    telnet_t* telnet_ = nullptr;
    std::string in_;         // the line's bytes, not yet read
    std::string out_;        // bytes for the socket it has not taken yet
    std::string lossText_;
    std::string lineFunctionText_;
    LinePace pace_;
    std::uint32_t outQueueSize_ = 0;
    std::uint32_t modemLines_ = 0;
    bool baudAnswered_ = false;
    unsigned purgeAnswers_ = 0;
    bool closedByServer_ = false;
    // An upper bound of what the socket holds: its count when last asked plus
    // what went in since, so a send need not ask it before every byte.
    std::uint64_t socketBound_ = 0;
    // When the bytes handed to the socket could have left the line.
    std::int64_t sentIdleAtNs_ = 0;
};

}  // namespace platform
