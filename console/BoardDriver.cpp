/*
 * Builds a closed serial driver with the board's port and speed, and passes its three events on to
 * the caller's functions.
 */
#include "console/BoardDriver.h"

#include <utility>

#include "serial/SerialDrv.h"

namespace console {

std::unique_ptr<TSerialDriver> MakeBoardDriver(BoardEvents events) {
    auto driver = std::make_unique<TSerialDriver>(nullptr);
    driver->Name = "SerialDriver";
    driver->SetComPort(pnCOM1);
    driver->SetComPortSpeed(br57600);
    WireBoardEvents(*driver, std::move(events));
    return driver;
}

void WireBoardEvents(TSerialDriver& driver, BoardEvents events) {
    // The functions are called unchecked: an empty one would throw std::bad_function_call when its
    // event comes.
    driver.SetOnReceiveData([received = std::move(events.received)](TObject*, const void* data, std::int32_t size) {
        received(data, size);
    });
    driver.SetOnPortLost([lost = std::move(events.lost)](TObject*) { lost(); });
    driver.SetOnPortRestored([restored = std::move(events.restored)](TObject*) { restored(); });
}

}  // namespace console
