// The program's loop as the driver and the faces use it: a millisecond
// tick clock, a version query, hidden windows with timers and watched
// descriptors, the keep-alive of a long job, a message loop for programs
// without a window framework, and a beep. On Linux a POSIX loop for the
// command-line programs (posix/) and Qt's event loop for the window
// (linux/), on Windows the system's own; the in-memory fake moves its clock
// by hand.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// A hidden window. Valid windows are never 0.
using WindowHandle = std::uintptr_t;

// Version query.
constexpr std::uint32_t kVersionInfoSize = 148;
constexpr std::uint32_t kPlatformWin32s = 0;
constexpr std::uint32_t kPlatformWindows = 1;
constexpr std::uint32_t kPlatformNt = 2;

struct OsVersionInfo {
    std::uint32_t dwOSVersionInfoSize = 0;  // set by the caller to kVersionInfoSize
    std::uint32_t dwMajorVersion = 0;
    std::uint32_t dwMinorVersion = 0;
    std::uint32_t dwBuildNumber = 0;
    std::uint32_t dwPlatformId = 0;
};

// Messages to a hidden window.
constexpr std::uint32_t kWmTimer = 0x0113;
// A watched descriptor has something to read (bytes, its end or an error);
// wParam is the watch's id. In the range Windows leaves to programs.
constexpr std::uint32_t kWmReadable = 0x8001;

struct Message {
    std::uint32_t Msg = 0;
    std::uint32_t WParam = 0;
    std::int32_t LParam = 0;
    std::int32_t Result = 0;
};

using WindowProcedure = std::function<void(Message&)>;

constexpr std::uint32_t kBeepOk = 0;

class Loop {
public:
    virtual ~Loop() = default;

    // Milliseconds since some fixed moment, wrapping modulo 2^32.
    virtual std::uint32_t GetTickCount() = 0;
    virtual bool GetVersionEx(OsVersionInfo* info) = 0;

    // Hidden windows and their timers. Every message for the window,
    // kWmTimer among them, goes to its procedure on the GUI thread.
    virtual WindowHandle CreateHiddenWindow(WindowProcedure procedure) = 0;
    virtual void DestroyWindow(WindowHandle window) = 0;
    virtual bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t periodMs) = 0;
    virtual bool KillTimer(WindowHandle window, std::uint32_t id) = 0;
    // Descriptor `descriptor` watched for reading: while it has something
    // to read, the window gets kWmReadable with the watch's id, handed out
    // as a timer's tick is (from the loop, one waiting at a time, held with
    // the ticks). Watching again under the same id replaces the watch. False
    // where the loop cannot wait on descriptors (Windows): poll on a timer.
    virtual bool WatchReadable(WindowHandle window, std::uint32_t id, int descriptor) = 0;
    // Stops watch `id` and drops its waiting message; false if there is none.
    virtual bool UnwatchReadable(WindowHandle window, std::uint32_t id) = 0;
    virtual std::int32_t DefWindowProc(WindowHandle window, std::uint32_t msg, std::uint32_t wParam,
                                       std::int32_t lParam) = 0;

    // For a long synchronous job on the GUI thread: lets windows repaint and
    // answer the window system, without handing hidden windows their timer
    // ticks or delivering user input (the close box included); those wait
    // until later.
    virtual void KeepWindowsAlive() = 0;
    // At the end of such a job: delivers the user input that waited, still
    // without the ticks. A modal dialog opened next would discard input meant
    // for the windows it blocks.
    virtual void DeliverHeldInput() = 0;
    // The GUI thread's message loop, for a program with no window framework
    // of its own (orba-flash): hands out timer ticks and other messages
    // until `done` holds, checked after each one. Nests: a procedure may run
    // it again for an inner wait.
    virtual void RunMessageLoop(const std::function<bool()>& done) = 0;

    virtual void MessageBeep(std::uint32_t type) = 0;
};

}  // namespace platform
