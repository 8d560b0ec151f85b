// The status texts and dialog texts of the console side, as the tool shows
// them (the download's own are the engine's: download/MonitorDialogue.h).
#pragma once

#include <string_view>

namespace console {

inline constexpr std::string_view kConnectedStatus = "Connected, Press reset key";
inline constexpr std::string_view kCouldNotConnectStatus = "Error: could not connect";
inline constexpr std::string_view kPortLostStatus = "COM1 lost: waiting for it to return";
inline constexpr std::string_view kPortNotChangedStatus = "Port not changed: a transfer is running";
inline constexpr std::string_view kPortNotKeptStatus = "Connected, but the port is not kept for the next start";
inline constexpr std::string_view kResetLineNotKeptStatus = "The reset line is not kept for the next start";
inline constexpr std::string_view kClosingAfterTransferStatus = "Closing when the transfer ends";
inline constexpr std::string_view kCaptureOpenError = "output:FILE open Error";
inline constexpr std::string_view kResetOnDtrStatus = "Board reset: DTR low for 100 ms";
inline constexpr std::string_view kResetOnRtsStatus = "Board reset: RTS low for 100 ms";
inline constexpr std::string_view kBreakSentStatus = "Break sent";
inline constexpr std::string_view kDtrHighStatus = "DTR high";
inline constexpr std::string_view kDtrLowStatus = "DTR low";
inline constexpr std::string_view kRtsHighStatus = "RTS high";
inline constexpr std::string_view kRtsLowStatus = "RTS low";
inline constexpr std::string_view kCaptureWriteError = "output:FILE write Error";

// The window's caption and the layout's status text, which the start
// replaces before the window is first seen.
inline constexpr std::string_view kWindowTitle = "Monitoring(for Orba)";
inline constexpr std::string_view kLayoutStatus = "Select port and Press 'Connect' button";
inline constexpr std::string_view kDialogTitle = "Information";
inline constexpr std::string_view kDialogButton = "&Yes";

}  // namespace console
