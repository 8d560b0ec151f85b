// Where the face's input comes from: the bytes typed or piped in, and the
// signals that end the run. Read without waiting, when the loop says a
// descriptor is readable or, where there is none to wait on, on a timer.
#pragma once

#include <string>

namespace terminal {

// What the loop can wait on: `bytes` is readable once Read has something
// (bytes or the end), `endingSignal` once EndingSignal has. -1: nothing to wait
// on, the input is looked at on a timer.
struct InputDescriptors {
    int bytes = -1;
    int endingSignal = -1;
};

struct InputChunk {
    std::string bytes;
    bool ended = false;  // nothing more will come (end of file, the terminal gone)
};

class TermInput {
public:
    virtual ~TermInput() = default;
    // What is there now; empty when nothing is.
    virtual InputChunk Read() = 0;
    // The number of a signal that asks the run to end, or 0.
    virtual int EndingSignal() = 0;
    virtual InputDescriptors Descriptors() { return {}; }
};

}  // namespace terminal
