#include "tests/soak/Schedule.h"

#include <array>

namespace soak {

namespace {

// Floods between the others: the console must carry on whole after each.
constexpr std::array kRotation = {Phase::Flood, Phase::Download,   Phase::Flood,
                                  Phase::Reset, Phase::UnplugIdle, Phase::Flood,
                                  Phase::DownloadCutByUnplug};

}  // namespace

Phase PhaseAt(std::size_t n) { return kRotation[n % kRotation.size()]; }

const char* PhaseName(Phase phase) {
    switch (phase) {
    case Phase::Flood: return "flood";
    case Phase::Download: return "download";
    case Phase::Reset: return "reset";
    case Phase::UnplugIdle: return "unplug while idle";
    case Phase::DownloadCutByUnplug: return "download cut by an unplug";
    }
    return "?";
}

}  // namespace soak
