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

struct ChannelRecord {
    int number = 1;              // 1 … 8 in every text the operator sees
    SerialPort* Port = nullptr;  // SPComm<number>, bound at start-up
    std::string PortName;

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

    bool Identified = false;
    OperationCode Operation = OperationCode::Idle;
    std::uint8_t Step = 0;
    std::uint16_t BlockCounter = 0;  // in units of 1024 bytes
    std::uint16_t BlockTotal = 0;
    std::uint16_t TimeoutTicks = 0;  // 10 ms ticks left
    bool Busy = false;
    bool AutoSequence = false;
    Gauge gauge;
    std::uint32_t OkCount = 0;
    std::uint32_t NgCount = 0;

    // The identification name of the unit on this channel; empty until one identified.
    std::string UnitName;
    // The operator's command running on the channel, from its start outcome to its end
    // outcome, whatever steps an automatic sequence goes through in between.
    std::optional<Command> RunningCommand;
    bool UpgradeRunning = false;
    bool PortLost = false;  // the device went away while the command or upgrade ran
    // The receive watch of a busy or off-line channel: bytes received since the last valid
    // frame, the 10 ms ticks since the first of them, and whether this stall was logged.
    std::uint64_t BytesWithoutFrame = 0;
    std::uint32_t TicksWithoutFrame = 0;
    bool StallLogged = false;
    // The device went away and has not been opened again since.
    bool UnitLost = false;
    // The off-line start told this channel's unit to produce on its own; until the next search
    // or off-line start, or the program closing.
    bool OfflineRunning = false;
    // The unit reported stages of a chip and not yet its final report.
    bool ChipBegun = false;
    // The flash CRC16 of the image this channel's unit was last given in this run (a download
    // or automatic programming); none before. Its chip outcomes are recorded with it.
    std::optional<std::uint16_t> GivenImageCrc;
    // The gauge as the last progress outcome told it.
    std::uint32_t ToldPosition = 0;
    std::uint32_t ToldMaximum = 0;
};

}  // namespace kx
