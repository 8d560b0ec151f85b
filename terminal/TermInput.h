// Where the face's input comes from: the bytes typed or piped in, and the
// signals that end the run. Read without waiting, from the loop's timer.
#pragma once

#include <string>

namespace terminal {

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
};

}  // namespace terminal
