#include "platform/SystemServices.h"

namespace platform {
namespace {

SystemServices* g_installed = nullptr;

SystemServices& Native() {
    static std::unique_ptr<SystemServices> native = CreateNativeServices();
    return *native;
}

}  // namespace

SystemServices& Services() { return g_installed ? *g_installed : Native(); }

ScopedServices::ScopedServices(SystemServices& services) : previous_(g_installed) { g_installed = &services; }

ScopedServices::~ScopedServices() { g_installed = previous_; }

}  // namespace platform
