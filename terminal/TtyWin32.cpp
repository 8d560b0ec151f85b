// The console orba-term runs in on Windows. The console's modes (and its
// output code page) are put back on every way out: the end of the run, a
// console event that ends it, a crash. Standard input is read without
// waiting whatever it is: a console (its key events), a pipe (what it
// holds), a file, or anything else (a thread of its own does the waiting).
#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/win32/WideText.h"
#include "terminal/Tty.h"

namespace terminal {
namespace {

// The consoles as found; written before anything may put them back.
struct SavedConsole {
    DWORD inputMode = 0;
    DWORD outputMode = 0;
    UINT outputCodePage = 0;
};
SavedConsole g_saved;
std::atomic<bool> g_inputChanged{false};
std::atomic<bool> g_outputChanged{false};
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;

HANDLE In() { return GetStdHandle(STD_INPUT_HANDLE); }
HANDLE Out() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool IsConsole(HANDLE handle, DWORD* mode) {
    DWORD ignored = 0;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, mode ? mode : &ignored);
}

// Once, from whichever thread gets here first.
void PutConsoleBack() {
    if (g_inputChanged.exchange(false)) SetConsoleMode(In(), g_saved.inputMode);
    if (g_outputChanged.exchange(false)) {
        SetConsoleMode(Out(), g_saved.outputMode);
        SetConsoleOutputCP(g_saved.outputCodePage);
    }
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* exception) {
    PutConsoleBack();
    return g_previousFilter ? g_previousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// Key presses as the bytes a terminal would send: each character as UTF-8
// (Enter is a carriage return; with virtual-terminal input the arrows come
// as escape sequences); keys without a character (Shift alone) are nothing.
class ConsoleKeys {
public:
    void Read(HANDLE in, InputChunk& chunk) {
        std::wstring typed;
        for (int round = 0; round < 16; ++round) {
            // Signalled while events wait; Wine's console takes what was
            // typed into its terminal only when asked so.
            if (WaitForSingleObject(in, 0) != WAIT_OBJECT_0) break;
            DWORD waiting = 0;
            if (!GetNumberOfConsoleInputEvents(in, &waiting)) {
                chunk.ended = true;
                break;
            }
            if (waiting == 0) break;
            INPUT_RECORD records[64];
            DWORD got = 0;
            if (!ReadConsoleInputW(in, records, 64, &got)) {
                chunk.ended = true;
                break;
            }
            for (DWORD i = 0; i < got; ++i) {
                if (records[i].EventType != KEY_EVENT) continue;
                const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
                if (!key.bKeyDown || key.uChar.UnicodeChar == 0) continue;
                typed.append(key.wRepeatCount ? key.wRepeatCount : 1, key.uChar.UnicodeChar);
            }
        }
        // A character beyond the first plane comes as two events: the first
        // half waits for the second.
        typed.insert(0, highSurrogate_);
        highSurrogate_.clear();
        if (!typed.empty() && IS_HIGH_SURROGATE(typed.back())) {
            highSurrogate_ = typed.back();
            typed.pop_back();
        }
        chunk.bytes += platform::Narrow(typed);
    }

private:
    std::wstring highSurrogate_;
};

// A pipe: what it holds now. Its writer gone (and it drained) is the end.
// False when the pipe cannot be looked into (Wine's view of a Unix pipe).
bool ReadPipe(HANDLE in, InputChunk& chunk) {
    for (int round = 0; round < 16; ++round) {
        DWORD available = 0;
        if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) {
            const DWORD error = GetLastError();
            if (error != ERROR_BROKEN_PIPE && error != ERROR_NO_DATA && error != ERROR_PIPE_NOT_CONNECTED)
                return false;
            chunk.ended = true;
            return true;
        }
        if (available == 0) return true;
        char buffer[4096];
        DWORD got = 0;
        const DWORD wanted = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
        if (!ReadFile(in, buffer, wanted, &got, nullptr) || got == 0) {
            chunk.ended = true;
            return true;
        }
        chunk.bytes.append(buffer, got);
    }
    return true;
}

// A file: reads return at once; nothing more is its end.
void ReadDiskFile(HANDLE in, InputChunk& chunk) {
    char buffer[4096];
    DWORD got = 0;
    if (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0)
        chunk.bytes.append(buffer, got);
    else
        chunk.ended = true;
}

// Anything else (a character device that is not a console, a pipe that
// cannot be peeked into): its reads may wait, so a thread of its own makes
// them and the loop takes what it got. The thread is never joined: a read
// may wait until the process ends.
class ThreadedReader {
public:
    void Read(HANDLE in, InputChunk& chunk) {
        if (!shared_) {
            shared_ = new Shared;  // outlives this object: the thread may still use it
            Shared* shared = shared_;
            std::thread([shared, in] {
                for (;;) {
                    char buffer[4096];
                    DWORD got = 0;
                    const bool ok = ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0;
                    std::lock_guard lock(shared->mutex);
                    if (!ok) {
                        shared->ended = true;
                        return;
                    }
                    shared->bytes.append(buffer, got);
                }
            }).detach();
        }
        std::lock_guard lock(shared_->mutex);
        chunk.bytes += std::exchange(shared_->bytes, {});
        chunk.ended = shared_->ended;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::string bytes;
        bool ended = false;
    };
    Shared* shared_ = nullptr;
};

ConsoleKeys g_keys;
ThreadedReader g_threaded;
bool g_pipePeeks = true;

}  // namespace

// A console's output shows the UTF-8 the face writes, and the escape
// sequences of its progress line (Windows 10 and later), for the session.
// Ctrl-C (only without raw mode) and Ctrl-Break ask the run to end; a
// closing console waits for the port to go (EndingSignals).
TtySession::TtySession() : endingSignals_({false, &PutConsoleBack}) {
    if (IsConsole(Out(), &g_saved.outputMode)) {
        g_saved.outputCodePage = GetConsoleOutputCP();
        g_outputChanged = true;
        SetConsoleOutputCP(CP_UTF8);
        SetConsoleMode(Out(), g_saved.outputMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    g_previousFilter = SetUnhandledExceptionFilter(&OnCrash);
}

TtySession::~TtySession() {
    PutConsoleBack();
    SetUnhandledExceptionFilter(g_previousFilter);
    // The session, and the port before it, have gone.
    platform::EndingSignals::PortReleased();
}

// No line editing, no echo, and no processed input: Ctrl-C and Ctrl-T
// arrive as bytes like any other key.
bool TtySession::EnterRawMode() {
    HANDLE in = In();
    if (!IsConsole(in, &g_saved.inputMode)) return false;
    const DWORD raw = g_saved.inputMode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                              ENABLE_PROCESSED_INPUT | ENABLE_MOUSE_INPUT);
    g_inputChanged = true;
    // Escape sequences for the arrows and the like where the console has
    // them (Windows 10 and later).
    if (SetConsoleMode(in, raw | ENABLE_VIRTUAL_TERMINAL_INPUT) || SetConsoleMode(in, raw)) return true;
    g_inputChanged = false;
    return false;
}

InputChunk StdinInput::Read() {
    InputChunk chunk;
    HANDLE in = In();
    if (!in || in == INVALID_HANDLE_VALUE) {
        chunk.ended = true;  // started without one
        return chunk;
    }
    if (IsConsole(in, nullptr)) {
        g_keys.Read(in, chunk);
        return chunk;
    }
    switch (GetFileType(in)) {
    case FILE_TYPE_DISK: ReadDiskFile(in, chunk); break;
    case FILE_TYPE_PIPE:
        if (g_pipePeeks) g_pipePeeks = ReadPipe(in, chunk);
        if (g_pipePeeks) break;
        [[fallthrough]];
    default: g_threaded.Read(in, chunk); break;
    }
    return chunk;
}

int StdinInput::EndingSignal() { return platform::EndingSignals::Received(); }

}  // namespace terminal
