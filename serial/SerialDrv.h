// TSerialDriver: owns one serial port. Settings, opening, purging and closing;
// timer-driven polling of received bytes (a stream, or fixed-size packets);
// timed transmission; modem-line status. Reaches the OS only through the
// platform layer; every call runs on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Services.h"
#include "serial/Component.h"

enum TComPortNumber : std::uint8_t {
    pnCOM1, pnCOM2, pnCOM3, pnCOM4, pnCOM5, pnCOM6, pnCOM7, pnCOM8,
    pnCOM9, pnCOM10, pnCOM11, pnCOM12, pnCOM13, pnCOM14, pnCOM15, pnCOM16
};
enum TComPortBaudRate : std::uint8_t {
    br110, br300, br600, br1200, br2400, br4800, br9600, br14400,
    br19200, br38400, br56000, br57600, br115200
};
enum TComPortDataBits : std::uint8_t { db5BITS, db6BITS, db7BITS, db8BITS };
enum TComPortStopBits : std::uint8_t { sb1BITS, sb1HALFBITS, sb2BITS };
enum TComPortParity : std::uint8_t { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };
enum TComPortHwHandshaking : std::uint8_t { hhNONE, hhNONERTSON, hhRTSCTS };
enum TComPortSwHandshaking : std::uint8_t { shNONE, shXONXOFF };
enum TPacketMode : std::uint8_t { pmDiscard, pmPass };

// The active modem input lines, first member in the lowest bit.
enum TComPortLineStatusItem : std::uint8_t { lsCTS, lsDSR, lsRING, lsCD };
class TComPortLineStatus {
public:
    constexpr TComPortLineStatus() = default;
    constexpr bool Contains(TComPortLineStatusItem item) const { return (bits_ >> item) & 1u; }
    constexpr void Include(TComPortLineStatusItem item) { bits_ = std::uint8_t(bits_ | (1u << item)); }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint8_t Bits() const { return bits_; }
    constexpr bool operator==(const TComPortLineStatus&) const = default;

private:
    std::uint8_t bits_ = 0;
};

// Bound callbacks; the pointer points into the driver's input buffer and is
// valid only during the call.
using TComPortReceiveDataEvent = std::function<void(TObject* Sender, const void* DataPtr, std::int32_t DataSize)>;
using TComPortReceivePacketEvent = std::function<void(TObject* Sender, const void* Packet, std::int32_t DataSize)>;
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TSerialDriver : public TComponent {
public:
    explicit TSerialDriver(TComponent* owner);
    // Opens its port through `ports` (a board session's own) instead of the
    // process's.
    TSerialDriver(TComponent* owner, platform::Ports& ports);
    ~TSerialDriver() override;

    // Port lifetime.
    bool OpenPort();
    void ClosePort();
    bool IsOpen() const;
    // The port is open but its device has gone (unplugged, hung up); the
    // platform brings it back when it returns. Known from the polls.
    bool IsLost() const { return FLost; }
    // The same, as the platform knows it right now: a send that failed
    // because the device went is told apart from a stalled line before the
    // next poll.
    bool DeviceGone();
    void FlushBuffers(bool inBuf, bool outBuf);
    void ApplyComSettings();

    // Sending and line status.
    std::int32_t SendDataWithTimeout(const void* data, std::int32_t count, std::int32_t timeout);
    std::int32_t SendData(const void* data, std::int32_t count);
    std::uint16_t OutFreeSpace();
    TComPortLineStatus GetLineStatus();
    // Sets or clears DTR, RTS or a break on the open port (platform::kSetDtr,
    // kClrDtr, kSetRts, kClrRts, kSetBreak, kClrBreak), one port call, every
    // other setting as it is (many boards wire their reset to DTR or RTS);
    // the next ApplyComSettings puts DTR and RTS back as the properties say.
    // False when the port is not open or cannot (LineFunctionFailure says why).
    bool EscapeCommFunction(std::uint32_t function);
    // Why the last EscapeCommFunction failed, in words.
    std::string LineFunctionFailure();

    // The hidden window's procedure: each timer message is one poll.
    void PollWindowProc(platform::Message& msg);

    // Properties: read directly, assigned through their setters.
    TComPortNumber ComPort() const { return FComPortNumber; }
    void SetComPort(TComPortNumber value);
    TComPortBaudRate ComPortSpeed() const { return FComPortBaudRate; }
    void SetComPortSpeed(TComPortBaudRate value);
    TComPortDataBits ComPortDataBits() const { return FComPortDataBits; }
    void SetComPortDataBits(TComPortDataBits value);
    TComPortStopBits ComPortStopBits() const { return FComPortStopBits; }
    void SetComPortStopBits(TComPortStopBits value);
    TComPortParity ComPortParity() const { return FComPortParity; }
    void SetComPortParity(TComPortParity value);
    TComPortHwHandshaking ComPortHwHandshaking() const { return FComPortHwHandshaking; }
    void SetComPortHwHandshaking(TComPortHwHandshaking value);
    TComPortSwHandshaking ComPortSwHandshaking() const { return FComPortSwHandshaking; }
    void SetComPortSwHandshaking(TComPortSwHandshaking value);
    std::uint16_t ComPortInBufSize() const { return FComPortInBufSize; }
    void SetComPortInBufSize(std::uint16_t value);
    std::uint16_t ComPortOutBufSize() const { return FComPortOutBufSize; }
    void SetComPortOutBufSize(std::uint16_t value);
    std::int16_t PacketSize() const { return FPacketSize; }
    void SetPacketSize(std::int16_t value);
    std::int32_t PacketTimeout() const { return FPacketTimeout; }
    void SetPacketTimeout(std::int32_t value);
    TPacketMode PacketMode() const { return FPacketMode; }
    void SetPacketMode(TPacketMode value) { FPacketMode = value; }
    std::uint16_t ComPortPollingDelay() const { return FComPortPollingDelay; }
    void SetComPortPollingDelay(std::uint16_t value);
    bool EnableDTROnOpen() const { return FEnableDTROnOpen; }
    void SetEnableDTROnOpen(bool value) { FEnableDTROnOpen = value; }
    std::uint16_t OutputTimeout() const { return FOutputTimeout; }
    void SetOutputTimeout(std::uint16_t value) { FOutputTimeout = value; }
    std::int32_t InputTimeout() const { return FInputTimeout; }
    void SetInputTimeout(std::int32_t value) { FInputTimeout = value; }
    bool CheckLineStatus() const { return FCheckLineStatus; }
    void SetCheckLineStatus(bool value) { FCheckLineStatus = value; }
    const TComPortReceiveDataEvent& OnReceiveData() const { return FOnReceiveData; }
    void SetOnReceiveData(TComPortReceiveDataEvent handler) { FOnReceiveData = std::move(handler); }
    const TComPortReceivePacketEvent& OnReceivePacket() const { return FOnReceivePacket; }
    void SetOnReceivePacket(TComPortReceivePacketEvent handler) { FOnReceivePacket = std::move(handler); }
    // Fired from a poll when the device behind the open port has gone, and
    // again from the first poll after it came back.
    const TNotifyEvent& OnPortLost() const { return FOnPortLost; }
    void SetOnPortLost(TNotifyEvent handler) { FOnPortLost = std::move(handler); }
    const TNotifyEvent& OnPortRestored() const { return FOnPortRestored; }
    void SetOnPortRestored(TNotifyEvent handler) { FOnPortRestored = std::move(handler); }

    // Read access to private state, for tests and diagnostics.
    platform::Handle ComHandle() const { return FComHandle; }
    platform::WindowHandle NotifyWindow() const { return FNotifyWindow; }
    const std::uint8_t* InputBuffer() const { return FInputBuffer.get(); }
    std::int32_t PacketStartTick() const { return FPacketStartTick; }

private:
    void ReallocateInputBuffer();
    void ApplyPacketSizeRule(std::int16_t value);
    void ApplyPacketTimeoutRule(std::int32_t value);
    void ApplyLineSetting();
    platform::DeviceControlBlock ComSettingsBlock() const;
    void PollStream(std::uint32_t queued);
    void PollPartialPacket(std::uint32_t queued);
    void PollWholePackets(std::uint32_t queued);
    // Tells a loss or a return from a poll's queue count; false when the
    // poll has nothing more to do.
    bool TrackDevice(bool counted);
    // The output queue's room, or nothing when it could not be counted.
    std::optional<std::uint16_t> CountOutFreeSpace();
    void Notify(const TNotifyEvent& event);

    platform::Ports& ports_;
    platform::Loop& loop_;
    platform::Handle FComHandle = 0;
    TComPortNumber FComPortNumber = pnCOM2;
    TComPortBaudRate FComPortBaudRate = br9600;
    TComPortDataBits FComPortDataBits = db8BITS;
    TComPortStopBits FComPortStopBits = sb1BITS;
    TComPortParity FComPortParity = ptNONE;
    TComPortHwHandshaking FComPortHwHandshaking = hhNONERTSON;
    TComPortSwHandshaking FComPortSwHandshaking = shNONE;
    std::uint16_t FComPortInBufSize = 2048;
    std::uint16_t FComPortOutBufSize = 2048;
    std::int16_t FPacketSize = -1;
    std::int32_t FPacketTimeout = -1;
    TPacketMode FPacketMode = pmDiscard;
    TComPortReceiveDataEvent FOnReceiveData;
    TComPortReceivePacketEvent FOnReceivePacket;
    std::uint16_t FComPortPollingDelay = 50;
    bool FEnableDTROnOpen = true;
    std::uint16_t FOutputTimeout = 500;
    std::int32_t FInputTimeout = 200;
    bool FCheckLineStatus = false;
    platform::WindowHandle FNotifyWindow = 0;
    std::unique_ptr<std::uint8_t[]> FInputBuffer;
    std::int32_t FPacketStartTick = -1;
    TNotifyEvent FOnPortLost;
    TNotifyEvent FOnPortRestored;
    bool FLost = false;
};

// Module functions.
std::string GetPlatformTag();
std::int32_t GetOSVersion();
std::int32_t BaudRateValue(TComPortBaudRate rate);
std::int32_t PacketTransferTime(TComPortBaudRate speed, std::int32_t count);
