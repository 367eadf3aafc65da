// The state of one programmer unit slot, its operation codes and the result-code table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "host/Host.h"
#include "wire/Vocabulary.h"

namespace kx {

constexpr int kChannels = 8;

constexpr std::size_t kPacketBufferSize = 8192;
// A raw frame, still escaped, of the largest packet: every byte may be escaped to two.
constexpr std::size_t kFrameBufferSize = 2 * kPacketBufferSize + 2;
// Receive accumulation: room for one unfinished frame of the largest size and more.
constexpr std::size_t kRxBufferSize = 2 * kFrameBufferSize;
// Holds the worst-case encoding 2 * L + 7 of the largest packet PacketBuffer can hold.
constexpr std::size_t kTxBufferSize = 2 * kPacketBufferSize + 7;

// What a channel is doing. The numbers are the program's own; they never travel.
enum class OperationCode : std::uint8_t {
    Download = 0,
    Erase = 3,
    BlankCheck = 5,
    Program = 7,
    Verify = 9,
    ReadMemory = 13,
    ReadChipId = 22,
    ReadChipCrc = 32,
    ReadAddress = 37,
    FirmwareUpgrade = 160,
    Idle = 240,
};

// The one-byte status of a reply; the decoder and the reply check use the same table, which
// the wire vocabulary holds.
namespace ResultCode = wire::status;

// True for the two success codes 0 and 6.
constexpr bool IsSuccess(std::uint8_t code) { return code == 0 || code == 6; }

// The operator's message for a result code; codes outside the table get the generic
// "操作失败！错误代码: 0%d(0x%0.2x)！".
std::string ResultText(std::uint8_t code);

// Blue: working or done; red: failed or timed out; grey: the unit went away (until it is back
// or a search or off-line start binds the channel again).
enum class GaugeColour : std::uint8_t { Blue, Red, Grey };

// A channel's progress bar as data; the window draws it.
struct Gauge {
    std::uint32_t position = 0;
    std::uint32_t maximum = 100;
    GaugeColour colour = GaugeColour::Blue;
    bool visible = true;
    int top = 0;  // y position on the "Chip Setting" page
};

// The I/O buffers of one channel: the receive path works in the receive, frame and packet
// buffers; a request is built in the packet buffer over the last reply (the bytes a request
// does not own travel as they stand) and encoded into the transmit buffer.
struct ChannelBuffers {
    std::array<std::uint8_t, kRxBufferSize> RxBuffer{};
    std::uint16_t RxCount = 0;
    // The 0xC0 at the front of RxBuffer closed the frame before and was given up as the
    // opening of the next (see ExtractFrame).
    bool RxOpeningGivenUp = false;
    std::array<std::uint8_t, kFrameBufferSize> FrameBuffer{};
    std::uint16_t FrameLength = 0;
    std::array<std::uint8_t, kPacketBufferSize> PacketBuffer{};
    std::uint16_t PacketLength = 0;  // length of the last decoded reply
    std::array<std::uint8_t, kTxBufferSize> TxBuffer{};
};

// One channel's state. Only ChannelSet changes it, through its verbs; everyone else reads.
class ChannelRecord {
  public:
    int Number() const { return number_; }      // 1 … 8 in every text the operator sees
    SerialPort* Port() const { return port_; }  // SPComm<number>, bound at start-up
    const std::string& PortName() const { return portName_; }
    const ChannelBuffers& Buffers() const { return io_; }

    bool Identified() const { return identified_; }
    OperationCode Operation() const { return operation_; }
    std::uint8_t Step() const { return step_; }
    std::uint16_t BlockCounter() const { return blockCounter_; }  // in units of 1024 bytes
    std::uint16_t BlockTotal() const { return blockTotal_; }
    std::uint16_t TimeoutTicks() const { return timeoutTicks_; }  // 10 ms ticks left
    bool Busy() const { return busy_; }
    bool AutoSequence() const { return autoSequence_; }
    const Gauge& gauge() const { return gauge_; }
    std::uint32_t OkCount() const { return okCount_; }
    std::uint32_t NgCount() const { return ngCount_; }

    // The identification name of the unit on this channel; empty until one identified.
    const std::string& UnitName() const { return unitName_; }
    // The operator's command running on the channel, from its start outcome to its end
    // outcome, whatever steps an automatic sequence goes through in between.
    const std::optional<Command>& RunningCommand() const { return runningCommand_; }
    bool UpgradeRunning() const { return upgradeRunning_; }
    // The device went away while the command or upgrade ran.
    bool PortLost() const { return portLost_; }
    // The device went away and has not been opened again since.
    bool UnitLost() const { return unitLost_; }
    // The off-line start told this channel's unit to produce on its own; until the next
    // search or off-line start, or the program closing.
    bool OfflineRunning() const { return offlineRunning_; }
    // The unit reported stages of a chip and not yet its final report.
    bool ChipBegun() const { return chipBegun_; }
    // The flash CRC16 of the image this channel's unit was last given in this run (a download
    // or automatic programming); none before. Its chip outcomes are recorded with it.
    const std::optional<std::uint16_t>& GivenImageCrc() const { return givenImageCrc_; }
    // Bytes received since the last valid frame while the channel is watched.
    std::uint64_t BytesWithoutFrame() const { return bytesWithoutFrame_; }

  private:
    friend class ChannelSet;

    int number_ = 1;
    SerialPort* port_ = nullptr;
    std::string portName_;
    ChannelBuffers io_;

    bool identified_ = false;
    OperationCode operation_ = OperationCode::Idle;
    std::uint8_t step_ = 0;
    std::uint16_t blockCounter_ = 0;
    std::uint16_t blockTotal_ = 0;
    std::uint16_t timeoutTicks_ = 0;
    bool busy_ = false;
    bool autoSequence_ = false;
    Gauge gauge_;
    std::uint32_t okCount_ = 0;
    std::uint32_t ngCount_ = 0;
    std::string unitName_;
    std::optional<Command> runningCommand_;
    bool upgradeRunning_ = false;
    bool portLost_ = false;
    // The receive watch of a busy or off-line channel: bytes received since the last valid
    // frame, the 10 ms ticks since the first of them, and whether this stall was logged.
    std::uint64_t bytesWithoutFrame_ = 0;
    std::uint32_t ticksWithoutFrame_ = 0;
    bool stallLogged_ = false;
    bool unitLost_ = false;
    bool offlineRunning_ = false;
    bool chipBegun_ = false;
    std::optional<std::uint16_t> givenImageCrc_;
    // The gauge as the last progress outcome told it.
    std::uint32_t toldPosition_ = 0;
    std::uint32_t toldMaximum_ = 0;
};

}  // namespace kx
