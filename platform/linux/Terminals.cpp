/*
 * Asks the descriptor behind a standard stream, afresh on each call, whether it is a terminal and
 * how wide.
 */
#include "platform/Terminals.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {
namespace {

int Descriptor(StandardStream stream) {
    switch (stream) {
    case StandardStream::Input: return STDIN_FILENO;
    case StandardStream::Output: return STDOUT_FILENO;
    case StandardStream::Error: return STDERR_FILENO;
    }
    // Reached only by a value outside the enum; isatty and ioctl fail on -1, so callers see no
    // terminal.
    return -1;
}

}  // namespace

bool IsTerminal(StandardStream stream) { return ::isatty(Descriptor(stream)) == 1; }

// Every terminal here takes them.
bool TakesEscapes(StandardStream stream) { return IsTerminal(stream); }

std::size_t Columns(StandardStream stream, std::size_t otherwise) {
    struct winsize size {};
    // A terminal can report a width of 0, which would be useless for layout.
    if (::ioctl(Descriptor(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return otherwise;
}

}  // namespace platform
