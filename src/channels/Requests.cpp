// The request builders: every request the program sends to a unit except the firmware
// upgrade's. Each writes only the bytes it owns into the channel's PacketBuffer; the rest of
// the buffer travels as it stands, covered by the check.
#include <algorithm>
#include <cstring>

#include "wire/FrameCodec.h"
#include "wire/Scramble.h"
#include "app/Core.h"

namespace kx {

namespace {

constexpr std::uint16_t kShortRequestLength = 208;
constexpr std::uint16_t kSettingsRequestLength = 1024;
constexpr std::uint16_t kFlashBlockLength = 4096;
constexpr std::uint16_t kProgramBlockLength = 4176;  // JobHeader + 4096 image bytes
constexpr std::uint16_t kReadAddressLength = 64;

void Put16(std::uint8_t* p, std::size_t at, std::uint32_t v) {
    p[at] = static_cast<std::uint8_t>(v);
    p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

void Core::WriteRequestHeader(ChannelRecord& ch, std::uint8_t opcode, std::uint16_t parameter,
                              std::uint16_t n) {
    std::uint8_t* p = ch.PacketBuffer.data();
    p[0] = opcode;
    Put16(p, 1, parameter);
    p[3] = Job.SeriesCode;
    p[4] = Job.ChipCode;
    p[5] = Job.ChipIndex;
    Put16(p, 6, n);
}

void Core::SendPacket(ChannelRecord& ch, std::uint16_t n) {
    std::uint8_t* p = ch.PacketBuffer.data();
    Put16(p, 8u + n, FrameCrc16(p, 0, 7u + n));
    const std::uint16_t length =
        EncodeFrame(p, static_cast<std::uint16_t>(10 + n), ch.TxBuffer.data());
    if (ch.Port != nullptr && length != 0) ch.Port->Write(ch.TxBuffer.data(), length);
}

void Core::SendSyncRequest(int channel) {
    ChannelRecord& ch = Channel(channel);
    static constexpr std::uint8_t kSync[] = {0xC0, 0xA3, 0xA5, 0x35, 0xC0,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(ch.TxBuffer.data(), kSync, sizeof kSync);
    if (ch.Port != nullptr) ch.Port->Write(ch.TxBuffer.data(), sizeof kSync);
}

void Core::SendShortRequest(int channel, std::uint8_t opcode, std::uint16_t parameter) {
    ChannelRecord& ch = Channel(channel);
    WriteRequestHeader(ch, opcode, parameter, kShortRequestLength);
    BuildJobHeader(Job, ch.PacketBuffer.data(), 8, 0, filler_);
    // Bytes 88 … 215 carry nothing; they are zeroed so that no bytes of an earlier reply travel.
    std::memset(ch.PacketBuffer.data() + 88, 0, 128);
    SendPacket(ch, kShortRequestLength);
}

void Core::SendChipCommand(int channel, std::uint8_t subCommand) {
    SendShortRequest(channel, 0x93, subCommand);
}

void Core::SendSettingsRequest(int channel, std::uint16_t parameter) {
    ChannelRecord& ch = Channel(channel);
    std::uint8_t* p = ch.PacketBuffer.data();
    WriteRequestHeader(ch, 0x53, parameter, kSettingsRequestLength);
    BuildSettingsBlock(Job, p, Controls.MCUNameEdit, Controls.ProductEdit, filler_);
    std::memcpy(p + 8 + kSettingsBlockSize, p + 8, kSettingsBlockSize);
    Scramble(p + 8, kSettingsRequestLength, ScrambleKeyFor(parameter));
    SendPacket(ch, kSettingsRequestLength);
}

bool Core::FlashAtImageZero() const {
    // A project load sets ImageOffset to its placement, and a binary load to where the file
    // went: 0 with a FlashStart of 16 or more is the flash-at-index-0 layout.
    return Job.ImageOffset == 0 && (Job.FlashStart & ~0xFu) != 0;
}

std::uint32_t Core::ImageBase() const { return FlashAtImageZero() ? 0 : Job.FlashStart & ~0xFu; }

void Core::CopyImageBlock(std::uint8_t* out, std::uint64_t from) const {
    // The callers keep blocks inside the image; a block that would reach past it is sent with
    // zeros there rather than read out of bounds.
    const std::uint64_t size = TargetImage.size();
    const std::size_t n =
        from >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(4096, size - from));
    if (n) std::memcpy(out, TargetImage.data() + from, n);
    if (n < 4096) std::memset(out + n, 0, 4096 - n);
}

void Core::SendFlashDataBlock(int channel, std::uint16_t parameter) {
    ChannelRecord& ch = Channel(channel);
    WriteRequestHeader(ch, 0x55, parameter, kFlashBlockLength);
    CopyImageBlock(ch.PacketBuffer.data() + 8,
                   std::uint64_t{ImageBase()} + std::uint64_t{parameter} * 1024);
    SendPacket(ch, kFlashBlockLength);
}

void Core::SendDownloadStep(int channel) {
    const ChannelRecord& ch = Channel(channel);
    if (ch.Step == 0) {
        SendSettingsRequest(channel, 0);
    } else {
        SendFlashDataBlock(channel, ch.BlockCounter);
    }
}

void Core::SendProgramBlock(int channel) {
    ChannelRecord& ch = Channel(channel);
    const std::uint16_t p = ch.BlockCounter;
    WriteRequestHeader(ch, 0x95, p, kProgramBlockLength);
    BuildJobHeader(Job, ch.PacketBuffer.data(), 8, 0, filler_);
    CopyImageBlock(ch.PacketBuffer.data() + 88,
                   std::uint64_t{ImageBase()} + std::uint64_t{p & 0x0FFFu} * 1024);
    SendPacket(ch, kProgramBlockLength);
}

void Core::SendReadBlock(int channel) {
    const ChannelRecord& ch = Channel(channel);
    SendShortRequest(channel, ch.Step == 0 ? 0x9B : 0x9D, ch.BlockCounter);
}

void Core::SendReadAddress(int channel) {
    ChannelRecord& ch = Channel(channel);
    std::uint8_t* p = ch.PacketBuffer.data();
    WriteRequestHeader(ch, 0x93, 0x79, kReadAddressLength);
    BuildJobHeader(Job, p, 8, 0, filler_);
    Put16(p, 56, Job.ReadStart);
    Put16(p, 58, Job.ReadStart >> 16);
    Put16(p, 60, Job.ReadCount);
    SendPacket(ch, kReadAddressLength);
}

void Core::SendStartRequest(int channel) {
    ChannelRecord& ch = Channel(channel);
    static constexpr std::uint8_t kStart[] = {0x8A, 0x52, 0x45, 0x53, 0x54,
                                              0xA8, 0x02, 0x00, 0x00, 0x00};
    std::memcpy(ch.PacketBuffer.data(), kStart, sizeof kStart);
    SendPacket(ch, 2);
}

}  // namespace kx
