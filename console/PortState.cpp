/*
 * Builds the one-line port summary piece by piece from a PortState snapshot, with no I/O and
 * nothing kept between calls. Groups end in "; " and their items are parted by ", ".
 */
#include "console/PortState.h"

namespace console {
namespace {

const char* OnOff(bool on) { return on ? "on" : "off"; }

std::string Times(int count) { return std::to_string(count) + (count == 1 ? " time" : " times"); }

}  // namespace

std::string PortStateText(const PortState& state) {
    std::string text = "COM1 is " + (state.device.empty() ? std::string("no device") : state.device) + ", ";
    // Closed wins: the lost flag counts only while the port is open.
    text += !state.open ? "closed" : state.lost ? "lost" : "open";
    text += ", " + state.settings + "; ";
    text += std::string("CTS ") + OnOff(state.cts) + ", DSR " + OnOff(state.dsr) + ", DCD " + OnOff(state.dcd) +
            ", RI " + OnOff(state.ri) + "; ";
    if (state.dtr) text += std::string("DTR ") + (*state.dtr ? "high" : "low") + ", ";
    if (state.rts) text += std::string("RTS ") + (*state.rts ? "high" : "low") + ", ";
    // Turns the last output's ", " into the group's "; ". With neither output known, the text
    // already ends in "; " after RI.
    if (state.dtr || state.rts) text.replace(text.size() - 2, 2, "; ");
    text += std::to_string(state.bytesIn) + " bytes in, " + std::to_string(state.bytesOut) + " out; ";
    text += "lost " + Times(state.losses) + ", back " + Times(state.returns) + "; ";
    text += std::string("capture ") + (state.capture ? "on (ghc)" : "off");
    return text;
}

}  // namespace console
