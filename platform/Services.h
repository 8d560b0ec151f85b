// The ports and the loop in use. Until a test installs its own, the first
// call creates this machine's: the ports of its system, kept across the loss
// of a device, and its event loop.
#pragma once

#include <memory>
#include <string>

#include "platform/Loop.h"
#include "platform/Ports.h"
#include "platform/ReconnectingPorts.h"

namespace platform {

Ports& SystemPorts();
Loop& SystemLoop();

// Whose lines the ports' reporter writes to standard error ("orba-flash:
// COM1: the device is back"). Called at the start of main, before the first
// use of SystemPorts(); "orba-monitor" until then.
void SetProgramName(std::string program);
const std::string& ProgramName();

// Installs `ports` and `loop` for the lifetime of the guard (tests),
// restoring the previous ones afterwards. The guard owns neither.
class ScopedServices {
public:
    ScopedServices(Ports& ports, Loop& loop);
    // For a stand-in that is both (the fake).
    template <typename Both>
    explicit ScopedServices(Both& both) : ScopedServices(static_cast<Ports&>(both), static_cast<Loop&>(both)) {}
    ~ScopedServices();
    ScopedServices(const ScopedServices&) = delete;
    ScopedServices& operator=(const ScopedServices&) = delete;

private:
    Ports* previousPorts_;
    Loop* previousLoop_;
};

// This system's loop, and its ports as a program gets them: every kind its
// names can stand for, kept across a loss (timed by `clock`, told to
// `report`). Defined by the backend in use for this build; on Linux the loop
// is the one the program's target chose (ORBA_LOOP, platform/CMakeLists.txt).
std::unique_ptr<Loop> CreateNativeLoop();
std::unique_ptr<Ports> CreateNativePorts(Loop& clock, PortReporter report);

}  // namespace platform
