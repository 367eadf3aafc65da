// The request builders: every request the program sends to a unit, save the firmware blocks
// (FirmwareUpgrade), which go through the same SendPacket.
#include "channels/Requests.h"

#include <algorithm>
#include <cstring>

#include "wire/FrameCodec.h"
#include "wire/Scramble.h"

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

void Requests::WriteRequestHeader(ChannelRecord& ch, std::uint8_t opcode, std::uint16_t parameter,
                                  std::uint16_t n) {
    const JobSettings& job = job_.Settings();
    std::uint8_t* p = ch.PacketBuffer.data();
    p[0] = opcode;
    Put16(p, 1, parameter);
    p[3] = job.SeriesCode;
    p[4] = job.ChipCode;
    p[5] = job.ChipIndex;
    Put16(p, 6, n);
}

void Requests::SendPacket(ChannelRecord& ch, std::uint16_t n) {
    std::uint8_t* p = ch.PacketBuffer.data();
    Put16(p, 8u + n, FrameCrc16(p, 0, 7u + n));
    const std::uint16_t length =
        EncodeFrame(p, static_cast<std::uint16_t>(10 + n), ch.TxBuffer.data());
    if (ch.Port != nullptr && length != 0) ch.Port->Write(ch.TxBuffer.data(), length);
}

void Requests::SendSyncRequest(ChannelRecord& ch) {
    static constexpr std::uint8_t kSync[] = {0xC0, 0xA3, 0xA5, 0x35, 0xC0,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(ch.TxBuffer.data(), kSync, sizeof kSync);
    if (ch.Port != nullptr) ch.Port->Write(ch.TxBuffer.data(), sizeof kSync);
}

void Requests::SendShortRequest(ChannelRecord& ch, std::uint8_t opcode, std::uint16_t parameter) {
    WriteRequestHeader(ch, opcode, parameter, kShortRequestLength);
    BuildJobHeader(job_.Settings(), ch.PacketBuffer.data(), 8, 0, job_.Random());
    // Bytes 88 … 215 carry nothing; they are zeroed so that no bytes of an earlier reply travel.
    std::memset(ch.PacketBuffer.data() + 88, 0, 128);
    SendPacket(ch, kShortRequestLength);
}

void Requests::SendChipCommand(ChannelRecord& ch, std::uint8_t subCommand) {
    SendShortRequest(ch, 0x93, subCommand);
}

void Requests::SendSettingsRequest(ChannelRecord& ch, std::uint16_t parameter) {
    std::uint8_t* p = ch.PacketBuffer.data();
    WriteRequestHeader(ch, 0x53, parameter, kSettingsRequestLength);
    BuildSettingsBlock(job_.Settings(), p, job_.Controls().MCUNameEdit, job_.Controls().ProductEdit,
                       job_.Random());
    std::memcpy(p + 8 + kSettingsBlockSize, p + 8, kSettingsBlockSize);
    Scramble(p + 8, kSettingsRequestLength, ScrambleKeyFor(parameter));
    SendPacket(ch, kSettingsRequestLength);
}

void Requests::CopyImageBlock(std::uint8_t* out, std::uint64_t from) const {
    // The callers keep blocks inside the image; a block that would reach past it is sent with
    // zeros there rather than read out of bounds.
    const std::uint64_t size = image_.Target().size();
    const std::size_t n =
        from >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(4096, size - from));
    if (n) std::memcpy(out, image_.Target().data() + from, n);
    if (n < 4096) std::memset(out + n, 0, 4096 - n);
}

void Requests::SendFlashDataBlock(ChannelRecord& ch, std::uint16_t parameter) {
    WriteRequestHeader(ch, 0x55, parameter, kFlashBlockLength);
    CopyImageBlock(ch.PacketBuffer.data() + 8,
                   std::uint64_t{ImageBase(job_.Settings())} + std::uint64_t{parameter} * 1024);
    SendPacket(ch, kFlashBlockLength);
}

void Requests::SendDownloadStep(ChannelRecord& ch) {
    if (ch.Step == 0) {
        SendSettingsRequest(ch, 0);
    } else {
        SendFlashDataBlock(ch, ch.BlockCounter);
    }
}

void Requests::SendProgramBlock(ChannelRecord& ch) {
    const std::uint16_t p = ch.BlockCounter;
    WriteRequestHeader(ch, 0x95, p, kProgramBlockLength);
    BuildJobHeader(job_.Settings(), ch.PacketBuffer.data(), 8, 0, job_.Random());
    CopyImageBlock(ch.PacketBuffer.data() + 88,
                   std::uint64_t{ImageBase(job_.Settings())} + std::uint64_t{p & 0x0FFFu} * 1024);
    SendPacket(ch, kProgramBlockLength);
}

void Requests::SendReadBlock(ChannelRecord& ch) {
    SendShortRequest(ch, ch.Step == 0 ? 0x9B : 0x9D, ch.BlockCounter);
}

void Requests::SendReadAddress(ChannelRecord& ch) {
    const JobSettings& job = job_.Settings();
    std::uint8_t* p = ch.PacketBuffer.data();
    WriteRequestHeader(ch, 0x93, 0x79, kReadAddressLength);
    BuildJobHeader(job_.Settings(), p, 8, 0, job_.Random());
    Put16(p, 56, job.ReadStart);
    Put16(p, 58, job.ReadStart >> 16);
    Put16(p, 60, job.ReadCount);
    SendPacket(ch, kReadAddressLength);
}

void Requests::SendStartRequest(ChannelRecord& ch) {
    static constexpr std::uint8_t kStart[] = {0x8A, 0x52, 0x45, 0x53, 0x54,
                                              0xA8, 0x02, 0x00, 0x00, 0x00};
    std::memcpy(ch.PacketBuffer.data(), kStart, sizeof kStart);
    SendPacket(ch, 2);
}

}  // namespace kx
