// The driver as every program of the tool sets it up for the board's line:
// COM1 at 57600 (the driver's own defaults give the rest: 8N1, DTR and RTS
// raised, no flow control), its polled bytes, the device's loss and its
// return handed to the program. The port is not opened here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class TSerialDriver;

namespace console {

struct BoardEvents {
    // A poll's chunk; the bytes are valid during the call only.
    std::function<void(const void* data, std::int32_t size)> received;
    std::function<void()> lost;
    std::function<void()> restored;
};

std::unique_ptr<TSerialDriver> MakeBoardDriver(BoardEvents events);
// Hands a driver's events to another program part (a port handed over open,
// from the flasher to the console).
void WireBoardEvents(TSerialDriver& driver, BoardEvents events);

}  // namespace console
