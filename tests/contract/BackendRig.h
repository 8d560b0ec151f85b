// One backend as the contract tests see it from outside: the device mapped
// as COM1 and the far end of its cable. On either backend COM1 behaves as a
// pseudo-terminal does: it keeps only 8 data bits without parity, has no
// modem lines, and holds a bounded number of bytes its far end has not read
// yet.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Services.h"

// The character format and speed a device holds.
struct LineFormat {
    std::uint32_t baud = 0;
    std::uint8_t byteSize = 0;
    std::uint8_t parity = 0;    // platform::kNoParity...
    std::uint8_t stopBits = 0;  // platform::kOneStopBit or kTwoStopBits
    bool operator==(const LineFormat&) const = default;
};

class BackendRig {
public:
    static constexpr const char* kCom1 = R"(\\.\COM1)";

    virtual ~BackendRig() = default;
    virtual bool Ready() const = 0;

    // The backend's ports, and its loop (clock and timers).
    virtual platform::Ports& Backend() = 0;
    virtual platform::Loop& EventLoop() = 0;
    // The ports behind the wrapper that keeps a port open across the loss
    // of its device (the native ports always come wrapped).
    virtual platform::Ports& Reconnecting() = 0;
    // Whether COM1 takes a speed that termios has no constant for (Wine's
    // serial driver knows only those).
    virtual bool TakesEverySpeed() const { return true; }
    // A name whose device is not there.
    virtual std::string AbsentName() const = 0;

    // The far end: sends bytes; takes what has arrived so far, without waiting.
    virtual void FarEndSend(const std::string& bytes) = 0;
    virtual std::string FarEndTake() = 0;
    // The line format COM1 holds now.
    virtual LineFormat Kept() = 0;

    // COM1 goes away; later a new device comes back under its name.
    virtual void Unplug() = 0;
    virtual void PlugBack() = 0;

    // Lets time pass on the backend's clock, its timers firing, until `done`
    // holds (true) or `limitMs` have passed (false). The fake's clock moves
    // by hand, one millisecond at a step; the real backends' is real time.
    virtual bool Await(const std::function<bool()>& done, std::uint32_t limitMs) = 0;
    // Runs `call`. A call that waits for the far end to read would never
    // return on its own: after a few seconds the far end reads until it does,
    // and the answer is true.
    virtual bool NeedsTheFarEndToReturn(const std::function<void()>& call) = 0;
};

std::unique_ptr<BackendRig> MakeFakeRig();
std::unique_ptr<BackendRig> MakePtyRig();
std::unique_ptr<BackendRig> MakeWin32Rig();
