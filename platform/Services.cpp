#include "platform/Services.h"

namespace platform {
namespace {

Ports* g_ports = nullptr;
Loop* g_loop = nullptr;

std::string& TheProgramName() {
    static std::string program = "orba-monitor";
    return program;
}

// Made together on first use: the ports time their tries on this loop.
struct Native {
    std::unique_ptr<Loop> loop = CreateNativeLoop();
    std::unique_ptr<Ports> ports = CreateNativePorts(*loop, StandardErrorReporter(TheProgramName()));
    // The ports go first: a network port lingers on its way out.
    ~Native() { ports.reset(); }
};

Native& TheNative() {
    static Native native;
    return native;
}

}  // namespace

Ports& SystemPorts() { return g_ports ? *g_ports : *TheNative().ports; }

Loop& SystemLoop() { return g_loop ? *g_loop : *TheNative().loop; }

void SetProgramName(std::string program) { TheProgramName() = std::move(program); }

const std::string& ProgramName() { return TheProgramName(); }

ScopedServices::ScopedServices(Ports& ports, Loop& loop) : previousPorts_(g_ports), previousLoop_(g_loop) {
    g_ports = &ports;
    g_loop = &loop;
}

ScopedServices::~ScopedServices() {
    g_ports = previousPorts_;
    g_loop = previousLoop_;
}

}  // namespace platform
