// What the soak does next: a fixed rotation of phases, so every kind of
// stress comes round every minute or so however long the run is.
#pragma once

#include <cstddef>

namespace soak {

enum class Phase {
    Flood,                // a burst of board lines, captured to "ghc"
    Download,             // Start, reset, the whole image
    Reset,                // a reset while idle: the banner reaches the console
    UnplugIdle,           // the cable pulled and plugged back while idle
    DownloadCutByUnplug,  // the cable pulled mid-image; the board's next prompts send it again
};

// The n-th phase of the run (n from 0).
Phase PhaseAt(std::size_t n);
const char* PhaseName(Phase phase);

}  // namespace soak
