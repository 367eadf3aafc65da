// The request builders: every request the program sends to a unit, save the firmware blocks
// (FirmwareUpgrade), which go through the same SendPacket.
#include "channels/Requests.h"

#include <algorithm>
#include <cstring>

#include "wire/ByteOrder.h"
#include "wire/FrameCodec.h"
#include "wire/Scramble.h"
#include "wire/Vocabulary.h"

namespace kx {

using wire::Put16;

void Requests::WriteRequestHeader(ChannelRecord& ch, std::uint8_t opcode, std::uint16_t parameter,
                                  std::uint16_t n) {
    const JobSettings& job = job_.Settings();
    std::uint8_t* p = ch.PacketBuffer.data();
    p[wire::kOpcodeAt] = opcode;
    Put16(p, wire::kParameterAt, parameter);
    p[wire::kChipBytesAt] = job.SeriesCode;
    p[wire::kChipBytesAt + 1] = job.ChipCode;
    p[wire::kChipBytesAt + 2] = job.ChipIndex;
    Put16(p, wire::kLengthAt, n);
}

void Requests::SendPacket(ChannelRecord& ch, std::uint16_t n) {
    std::uint8_t* p = ch.PacketBuffer.data();
    // The check covers every byte before it.
    Put16(p, wire::CheckAt(n), FrameCrc16(p, 0, static_cast<std::uint32_t>(wire::CheckAt(n) - 1)));
    const std::uint16_t length =
        EncodeFrame(p, static_cast<std::uint16_t>(wire::kPacketOverhead + n), ch.TxBuffer.data());
    if (ch.Port != nullptr && length != 0) ch.Port->Write(ch.TxBuffer.data(), length);
}

void Requests::SendSyncRequest(ChannelRecord& ch) {
    // The sync bytes between frame delimiters, followed by five 0xFF.
    static constexpr std::uint8_t kSync[] = {frame::kEnd,
                                             wire::kSyncBytes[0],
                                             wire::kSyncBytes[1],
                                             wire::kSyncBytes[2],
                                             frame::kEnd,
                                             0xFF,
                                             0xFF,
                                             0xFF,
                                             0xFF,
                                             0xFF};
    std::memcpy(ch.TxBuffer.data(), kSync, sizeof kSync);
    if (ch.Port != nullptr) ch.Port->Write(ch.TxBuffer.data(), sizeof kSync);
}

void Requests::SendShortRequest(ChannelRecord& ch, std::uint8_t opcode, std::uint16_t parameter) {
    WriteRequestHeader(ch, opcode, parameter, wire::kShortRequestLength);
    BuildJobHeader(job_.Settings(), ch.PacketBuffer.data(), wire::kJobHeaderAt, 0, job_.Random());
    // Bytes 88 … 215 carry nothing; they are zeroed so that no bytes of an earlier reply travel.
    std::memset(ch.PacketBuffer.data() + wire::kShortRequestZerosAt, 0, wire::kShortRequestZeros);
    SendPacket(ch, wire::kShortRequestLength);
}

void Requests::SendChipCommand(ChannelRecord& ch, std::uint8_t subCommand) {
    SendShortRequest(ch, wire::kChipCommand, subCommand);
}

void Requests::SendSettingsRequest(ChannelRecord& ch, std::uint16_t parameter) {
    std::uint8_t* p = ch.PacketBuffer.data();
    WriteRequestHeader(ch, wire::kSettingsRequest, parameter, wire::kSettingsRequestLength);
    BuildSettingsBlock(job_.Settings(), p, job_.Controls().MCUNameEdit, job_.Controls().ProductEdit,
                       job_.Random());
    std::memcpy(p + wire::kPayloadAt + kSettingsBlockSize, p + wire::kPayloadAt,
                kSettingsBlockSize);
    Scramble(p + wire::kPayloadAt, wire::kSettingsRequestLength, ScrambleKeyFor(parameter));
    SendPacket(ch, wire::kSettingsRequestLength);
}

void Requests::CopyImageBlock(std::uint8_t* out, std::uint64_t from) const {
    // The callers keep blocks inside the image; a block that would reach past it is sent with
    // zeros there rather than read out of bounds.
    const std::uint64_t size = image_.Target().size();
    const std::size_t n =
        from >= size
            ? 0
            : static_cast<std::size_t>(std::min<std::uint64_t>(wire::kBlockBytes, size - from));
    if (n) std::memcpy(out, image_.Target().data() + from, n);
    if (n < wire::kBlockBytes) std::memset(out + n, 0, wire::kBlockBytes - n);
}

void Requests::SendFlashDataBlock(ChannelRecord& ch, std::uint16_t parameter) {
    WriteRequestHeader(ch, wire::kFlashDataBlock, parameter, wire::kFlashDataLength);
    CopyImageBlock(
        ch.PacketBuffer.data() + wire::kPayloadAt,
        std::uint64_t{ImageBase(job_.Settings())} + std::uint64_t{parameter} * wire::kBlockUnit);
    SendPacket(ch, wire::kFlashDataLength);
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
    WriteRequestHeader(ch, wire::kProgramBlock, p, wire::kProgramBlockLength);
    BuildJobHeader(job_.Settings(), ch.PacketBuffer.data(), wire::kJobHeaderAt, 0, job_.Random());
    CopyImageBlock(
        ch.PacketBuffer.data() + wire::kProgramDataAt,
        std::uint64_t{ImageBase(job_.Settings())} + std::uint64_t{p & 0x0FFFu} * wire::kBlockUnit);
    SendPacket(ch, wire::kProgramBlockLength);
}

void Requests::SendReadBlock(ChannelRecord& ch) {
    SendShortRequest(ch, ch.Step == 0 ? wire::kReadMainBlock : wire::kReadEepBlock,
                     ch.BlockCounter);
}

void Requests::SendReadAddress(ChannelRecord& ch) {
    const JobSettings& job = job_.Settings();
    std::uint8_t* p = ch.PacketBuffer.data();
    WriteRequestHeader(ch, wire::kChipCommand, wire::sub::kReadAddress, wire::kReadAddressLength);
    BuildJobHeader(job_.Settings(), p, wire::kJobHeaderAt, 0, job_.Random());
    wire::Put32(p, wire::kReadAddressAt, job.ReadStart);
    Put16(p, wire::kReadCountAt, job.ReadCount);
    SendPacket(ch, wire::kReadAddressLength);
}

void Requests::SendStartRequest(ChannelRecord& ch) {
    std::memcpy(ch.PacketBuffer.data(), wire::kStartRequestHead.data(),
                wire::kStartRequestHead.size());
    SendPacket(ch, wire::kStartRequestLength);
}

}  // namespace kx
