#include "serial/SerialDrv.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr std::uint32_t kPollTimerId = 1;
// XonLim is capped at this many bytes from Windows NT 4.0 on.
constexpr std::uint16_t kNtXonLimCap = 4096;
constexpr std::int32_t kNt4Version = 0x40000;

// Elapsed milliseconds on the wrapping 32-bit clock, read as signed.
std::int32_t ElapsedSince(std::uint32_t now, std::uint32_t since) {
    return static_cast<std::int32_t>(now - since);
}

std::int32_t AddWrapping(std::int32_t tick, std::int32_t ms) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(tick) + static_cast<std::uint32_t>(ms));
}

}  // namespace

// ---- Module functions ------------------------------------------------------

std::string GetPlatformTag() {
    platform::OsVersionInfo info;
    info.dwOSVersionInfoSize = platform::kVersionInfoSize;
    if (!platform::SystemLoop().GetVersionEx(&info)) return "??";
    switch (info.dwPlatformId) {
    case platform::kPlatformWin32s: return "W32S";
    case platform::kPlatformWindows: return "W95";
    case platform::kPlatformNt: return "WNT";
    default: return "";
    }
}

std::int32_t GetOSVersion() {
    platform::OsVersionInfo info;
    info.dwOSVersionInfoSize = platform::kVersionInfoSize;
    if (!platform::SystemLoop().GetVersionEx(&info)) return 0;
    return static_cast<std::int32_t>(((info.dwMajorVersion & 0xFFFFu) << 16) | (info.dwMinorVersion & 0xFFFFu));
}

std::int32_t BaudRateValue(TComPortBaudRate rate) {
    static constexpr std::int32_t kRates[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                              14400, 19200, 38400, 56000, 57600, 115200};
    return rate < std::size(kRates) ? kRates[rate] : 115200;
}

std::int32_t PacketTransferTime(TComPortBaudRate speed, std::int32_t count) {
    // Ten bit times a byte. nearbyint under the default rounding mode rounds
    // halves to even: 12.5 ms gives 12, 37.5 ms gives 38.
    const long double ms =
        static_cast<long double>(count) / (static_cast<long double>(BaudRateValue(speed)) / 10) * 1000;
    const long double rounded = std::nearbyint(ms);
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    if (rounded >= kMax) return kMax;
    if (rounded <= kMin) return kMin;
    return static_cast<std::int32_t>(rounded);
}

// ---- Construction and destruction -------------------------------------------

TSerialDriver::TSerialDriver(TComponent* owner) : TSerialDriver(owner, platform::SystemPorts()) {}

TSerialDriver::TSerialDriver(TComponent* owner, platform::Ports& ports)
    : TComponent(owner), ports_(ports), loop_(platform::SystemLoop()) {
    ReallocateInputBuffer();
    FNotifyWindow = loop_.CreateHiddenWindow([this](platform::Message& msg) { PollWindowProc(msg); });
}

TSerialDriver::~TSerialDriver() {
    ClosePort();
    FInputBuffer.reset();
    loop_.DestroyWindow(FNotifyWindow);
}

// ---- Port lifetime ----------------------------------------------------------

bool TSerialDriver::IsOpen() const { return FComHandle > 0; }

bool TSerialDriver::OpenPort() {
    if (IsOpen()) return true;
    const std::string name = "\\\\.\\COM" + std::to_string(FComPortNumber + 1);
    FComHandle = ports_.CreateFile(name);
    if (!IsOpen()) return false;
    ApplyComSettings();
    platform::CommTimeouts timeouts;
    timeouts.ReadIntervalTimeout = 1;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 1;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 1;
    ports_.SetCommTimeouts(FComHandle, timeouts);
    loop_.SetTimer(FNotifyWindow, kPollTimerId, FComPortPollingDelay);
    return true;
}

void TSerialDriver::ClosePort() {
    if (!IsOpen()) return;
    loop_.KillTimer(FNotifyWindow, kPollTimerId);
    ports_.CloseHandle(FComHandle);
    FComHandle = 0;
    FLost = false;
}

void TSerialDriver::FlushBuffers(bool inBuf, bool outBuf) {
    if (!IsOpen()) return;
    std::uint32_t flags = 0;
    if (outBuf) flags |= platform::kPurgeTxAbort | platform::kPurgeTxClear;
    if (inBuf) flags |= platform::kPurgeRxAbort | platform::kPurgeRxClear;
    ports_.PurgeComm(FComHandle, flags);
    FPacketStartTick = -1;
}

void TSerialDriver::ApplyComSettings() {
    if (!IsOpen()) return;
    ports_.SetCommState(FComHandle, ComSettingsBlock());
    FlushBuffers(true, true);
    ports_.SetupComm(FComHandle, FComPortInBufSize, FComPortOutBufSize);
}

bool TSerialDriver::EscapeCommFunction(std::uint32_t function) {
    return IsOpen() && ports_.EscapeCommFunction(FComHandle, function);
}

std::string TSerialDriver::LineFunctionFailure() {
    return IsOpen() ? ports_.LineFunctionFailure(FComHandle) : "the port is not open";
}

bool TSerialDriver::DeviceGone() { return IsOpen() && (FLost || ports_.DeviceLost(FComHandle)); }

platform::DeviceControlBlock TSerialDriver::ComSettingsBlock() const {
    platform::DeviceControlBlock dcb{};
    dcb.DCBlength = platform::kDcbLength;
    dcb.BaudRate = static_cast<std::uint32_t>(BaudRateValue(FComPortBaudRate));

    std::uint32_t flags = platform::kDcbBinary;
    flags |= FEnableDTROnOpen ? platform::kDcbDtrControlEnable : platform::kDcbDtrControlDisable;
    switch (FComPortHwHandshaking) {
    case hhNONE: break;
    case hhNONERTSON: flags |= platform::kDcbRtsControlEnable; break;
    case hhRTSCTS: flags |= platform::kDcbRtsControlHandshake | platform::kDcbOutxCtsFlow; break;
    }
    if (FComPortSwHandshaking == shXONXOFF) flags |= platform::kDcbOutX | platform::kDcbInX;
    dcb.Flags = flags;

    std::uint16_t xonLim = FComPortInBufSize / 4;
    if (GetPlatformTag() == "WNT" && GetOSVersion() >= kNt4Version) xonLim = std::min(xonLim, kNtXonLimCap);
    dcb.XonLim = xonLim;
    dcb.XoffLim = xonLim;

    dcb.ByteSize = static_cast<std::uint8_t>(FComPortDataBits + 5);
    dcb.Parity = FComPortParity;
    dcb.StopBits = FComPortStopBits;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    return dcb;
}

// ---- Property assignment ----------------------------------------------------

void TSerialDriver::SetComPort(TComPortNumber value) {
    if (!IsOpen()) FComPortNumber = value;
}

void TSerialDriver::SetComPortOutBufSize(std::uint16_t value) {
    if (!IsOpen()) FComPortOutBufSize = value;
}

void TSerialDriver::ApplyLineSetting() {
    if (IsOpen()) ApplyComSettings();
}

void TSerialDriver::SetComPortSpeed(TComPortBaudRate value) {
    FComPortBaudRate = value;
    ApplyLineSetting();
}

void TSerialDriver::SetComPortDataBits(TComPortDataBits value) {
    FComPortDataBits = value;
    ApplyLineSetting();
}

void TSerialDriver::SetComPortStopBits(TComPortStopBits value) {
    FComPortStopBits = value;
    ApplyLineSetting();
}

void TSerialDriver::SetComPortParity(TComPortParity value) {
    FComPortParity = value;
    ApplyLineSetting();
}

void TSerialDriver::SetComPortHwHandshaking(TComPortHwHandshaking value) {
    FComPortHwHandshaking = value;
    ApplyLineSetting();
}

void TSerialDriver::SetComPortSwHandshaking(TComPortSwHandshaking value) {
    FComPortSwHandshaking = value;
    ApplyLineSetting();
}

void TSerialDriver::SetComPortInBufSize(std::uint16_t value) {
    if (IsOpen()) return;
    FComPortInBufSize = value;
    ApplyPacketSizeRule(FPacketSize);
    ReallocateInputBuffer();
}

void TSerialDriver::SetPacketSize(std::int16_t value) { ApplyPacketSizeRule(value); }

void TSerialDriver::SetPacketTimeout(std::int32_t value) { ApplyPacketTimeoutRule(value); }

void TSerialDriver::SetComPortPollingDelay(std::uint16_t value) {
    if (value == FComPortPollingDelay) return;
    if (IsOpen()) loop_.KillTimer(FNotifyWindow, kPollTimerId);
    FComPortPollingDelay = value;
    if (IsOpen()) loop_.SetTimer(FNotifyWindow, kPollTimerId, FComPortPollingDelay);
    ApplyPacketTimeoutRule(FPacketTimeout);
}

void TSerialDriver::ReallocateInputBuffer() {
    FInputBuffer.reset();
    FInputBuffer = std::make_unique<std::uint8_t[]>(FComPortInBufSize);
}

void TSerialDriver::ApplyPacketSizeRule(std::int16_t value) {
    if (value <= 0) value = -1;
    // Also while open: the buffer must always hold a whole packet.
    if (value > 0 && value > FComPortInBufSize) {
        FComPortInBufSize = static_cast<std::uint16_t>(std::min(2 * static_cast<int>(value), 65534));
        ReallocateInputBuffer();
    }
    FPacketSize = value;
}

void TSerialDriver::ApplyPacketTimeoutRule(std::int32_t value) {
    if (value <= 0) value = -1;
    else if (value < FComPortPollingDelay) value = FComPortPollingDelay + 150;
    FPacketTimeout = value;
}

// ---- Receiving ----------------------------------------------------------------

void TSerialDriver::PollWindowProc(platform::Message& msg) {
    if (msg.Msg != platform::kWmTimer || !IsOpen()) {
        msg.Result = loop_.DefWindowProc(FNotifyWindow, msg.Msg, msg.WParam, msg.LParam);
        return;
    }
    platform::CommStatus status;
    // A device that no longer answers (pulled out: EIO) counts as an empty
    // queue: the tick reads and delivers nothing, and the timer stays calm.
    if (!TrackDevice(ports_.ClearCommError(FComHandle, nullptr, &status))) return;
    const std::uint32_t queued = status.cbInQue;
    if (FPacketSize < 1) PollStream(queued);
    else if (queued < static_cast<std::uint32_t>(FPacketSize)) PollPartialPacket(queued);
    else PollWholePackets(queued);
}

// Only a failed count raises the question of a loss, so a device that
// behaves costs nothing more. A handler may close the port.
bool TSerialDriver::TrackDevice(bool counted) {
    if (!counted) {
        if (!FLost && ports_.DeviceLost(FComHandle)) {
            FLost = true;
            FPacketStartTick = -1;  // the partial packet's bytes are gone with the device
            Notify(FOnPortLost);
        }
        return false;
    }
    if (FLost) {
        FLost = false;
        Notify(FOnPortRestored);
    }
    return IsOpen();
}

void TSerialDriver::Notify(const TNotifyEvent& event) {
    if (!event) return;
    const TNotifyEvent handler = event;  // a copy: the handler may replace itself
    handler(this);
}

// Everything queued goes out through OnReceiveData. When more is queued than
// InputBuffer holds, the surplus is read in the same tick, each read its own
// call of at most ComPortInBufSize bytes. The loop is bounded by the count
// taken at the start, so a fast line cannot keep one tick going for ever, and
// it stops as soon as a read brings nothing or the handler closed the port or
// switched to packets.
void TSerialDriver::PollStream(std::uint32_t queued) {
    std::uint32_t remaining = queued;
    while (remaining > 0) {
        // Read afresh: a handler may have re-allocated the buffer.
        const std::uint32_t wanted = std::min<std::uint32_t>(remaining, FComPortInBufSize);
        std::uint32_t read = 0;
        if (!ports_.ReadFile(FComHandle, FInputBuffer.get(), wanted, &read) || read == 0) return;
        read = std::min(read, wanted);
        remaining -= read;
        if (FOnReceiveData) {
            // A copy: the handler may assign a new handler while it runs.
            const TComPortReceiveDataEvent handler = FOnReceiveData;
            handler(this, FInputBuffer.get(), static_cast<std::int32_t>(read));
        }
        if (!IsOpen() || FPacketSize >= 1) return;
    }
}

void TSerialDriver::PollPartialPacket(std::uint32_t queued) {
    if (FPacketTimeout > 0 && FPacketStartTick != -1 &&
        ElapsedSince(loop_.GetTickCount(), static_cast<std::uint32_t>(FPacketStartTick)) > FPacketTimeout) {
        std::uint32_t read = 0;
        const bool ok = ports_.ReadFile(FComHandle, FInputBuffer.get(), queued, &read);
        read = std::min(read, queued);
        if (ok && FPacketMode == pmPass && read != 0 && FOnReceivePacket) {
            const TComPortReceivePacketEvent handler = FOnReceivePacket;
            handler(this, FInputBuffer.get(), static_cast<std::int32_t>(read));
        }
        FPacketStartTick = -1;
        return;
    }
    if (queued > 0 && FPacketStartTick == -1) FPacketStartTick = static_cast<std::int32_t>(loop_.GetTickCount());
}

// PacketSize is read afresh at every step: a handler may change it.
void TSerialDriver::PollWholePackets(std::uint32_t queued) {
    std::int64_t remaining = queued;
    do {
        const std::uint32_t wanted = static_cast<std::uint32_t>(FPacketSize);
        std::uint32_t read = 0;
        const bool ok = ports_.ReadFile(FComHandle, FInputBuffer.get(), wanted, &read);
        read = std::min(read, wanted);
        if (ok && read != 0 && FOnReceivePacket) {
            const TComPortReceivePacketEvent handler = FOnReceivePacket;
            handler(this, FInputBuffer.get(), static_cast<std::int32_t>(read));
        }
        if (!IsOpen() || FPacketSize < 1) return;
        // A failed or short read still counts as one packet.
        if (FPacketStartTick != -1 && remaining >= FPacketSize)
            FPacketStartTick = AddWrapping(FPacketStartTick, PacketTransferTime(FComPortBaudRate, FPacketSize));
        remaining -= FPacketSize;
        if (remaining == 0) FPacketStartTick = -1;
    } while (remaining >= FPacketSize);
}

// ---- Sending and line status ----------------------------------------------

// When the device gives no queue count (pulled out: EIO), and when it reports
// more queued than ComPortOutBufSize, there is no room: a send then writes
// nothing and gives up cleanly once its time-out has run out.
std::uint16_t TSerialDriver::OutFreeSpace() {
    if (!IsOpen()) return 0xFFFF;
    return CountOutFreeSpace().value_or(0);
}

std::optional<std::uint16_t> TSerialDriver::CountOutFreeSpace() {
    platform::CommStatus status;
    status.wanted = platform::kCountOutQueue;
    if (!ports_.ClearCommError(FComHandle, nullptr, &status)) return std::nullopt;
    if (status.cbOutQue >= FComPortOutBufSize) return 0;
    return static_cast<std::uint16_t>(FComPortOutBufSize - status.cbOutQue);
}

TComPortLineStatus TSerialDriver::GetLineStatus() {
    TComPortLineStatus lines;
    std::uint32_t modem = 0;
    if (!IsOpen() || !ports_.GetCommModemStatus(FComHandle, &modem)) return lines;
    if (modem & platform::kModemCtsOn) lines.Include(lsCTS);
    if (modem & platform::kModemDsrOn) lines.Include(lsDSR);
    if (modem & platform::kModemRingOn) lines.Include(lsRING);
    if (modem & platform::kModemRlsdOn) lines.Include(lsCD);
    return lines;
}

// A busy loop on purpose: the time-out measures inactivity and restarts at
// every write that moves a byte. A device that has gone is not a stalled one:
// nothing will ever move, so the send ends at once with what it handed over.
std::int32_t TSerialDriver::SendDataWithTimeout(const void* data, std::int32_t count, std::int32_t timeout) {
    std::int32_t sent = 0;
    if (!IsOpen()) return 0;
    const auto* next = static_cast<const std::uint8_t*>(data);
    std::uint32_t lastProgress = loop_.GetTickCount();
    while (count > 0) {
        const std::optional<std::uint16_t> counted = CountOutFreeSpace();
        if (!counted && ports_.DeviceLost(FComHandle)) return sent;
        const std::uint16_t room = counted.value_or(0);
        if (room > 0) {
            if (FCheckLineStatus && GetLineStatus().Empty()) return sent;
            const std::uint32_t wanted = std::min<std::uint32_t>(room, static_cast<std::uint32_t>(count));
            std::uint32_t written = 0;
            ports_.WriteFile(FComHandle, next, wanted, &written);  // only the count written matters
            written = std::min(written, wanted);
            if (written > 0) {
                sent += static_cast<std::int32_t>(written);
                count -= static_cast<std::int32_t>(written);
                next += written;
                lastProgress = loop_.GetTickCount();
                continue;
            }
        }
        if (ElapsedSince(loop_.GetTickCount(), lastProgress) > timeout) return sent;
    }
    return sent;
}

std::int32_t TSerialDriver::SendData(const void* data, std::int32_t count) {
    return SendDataWithTimeout(data, count, FOutputTimeout);
}
