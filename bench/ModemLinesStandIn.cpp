// Preloaded into a serial program run on a pseudo-terminal for a benchmark:
// a pseudo-terminal has no modem lines, and a program that reads or sets
// them gives up on it (CuteCom lowers DTR and RTS as it opens, and closes
// the port again when that fails). The modem-line requests get a serial
// port's answer (DSR, CTS and DCD on; a raise or a lower is taken); every
// other request goes to the system.
//
//   LD_PRELOAD=.../libmodem_lines_stand_in.so cutecom
#include <dlfcn.h>
#include <sys/ioctl.h>

#include <cstdarg>

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (request == TIOCMGET) {
        *static_cast<int*>(argument) = TIOCM_DSR | TIOCM_CTS | TIOCM_CD | TIOCM_DTR | TIOCM_RTS;
        return 0;
    }
    if (request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) return 0;
    using Ioctl = int (*)(int, unsigned long, void*);
    static const auto system = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return system(fd, request, argument);
}
