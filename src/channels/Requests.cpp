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

// Builds each request in the channel's own PacketBuffer and encodes it into TxBuffer inside the
// callback given to ChannelSet::Transmit. The senders differ only in the fill function they hand
// to SendPacket, which then adds the check and the framing; the sync request alone bypasses that
// path. Job settings, image bytes and the channel's step and block counter are read at the time of
// sending and never changed here, so moving a channel on to its next block is up to the caller.
void Requests::WriteRequestHeader(std::uint8_t* p, std::uint8_t opcode, std::uint16_t parameter,
                                  std::uint16_t n) {
    const JobSettings& job = job_.Settings();
    p[wire::kOpcodeAt] = opcode;
    Put16(p, wire::kParameterAt, parameter);
    p[wire::kChipBytesAt] = job.SeriesCode;
    p[wire::kChipBytesAt + 1] = job.ChipCode;
    p[wire::kChipBytesAt + 2] = job.ChipIndex;
    // The payload length, not the packet's; it must equal the n given to SendPacket, which places
    // the check by its own n.
    Put16(p, wire::kLengthAt, n);
}

// Runs fill first, because the check is computed over what it wrote. Fill has to set every byte
// before the check: PacketBuffer also holds decoded replies, and leftovers would be sent. The
// callbacks capture by reference, so they must run before this returns.
void Requests::SendPacket(int channel, std::uint16_t n,
                          const std::function<void(std::uint8_t*)>& fill) {
    channels_.Transmit(channel, [&](ChannelBuffers& io) -> std::size_t {
        std::uint8_t* p = io.PacketBuffer.data();
        fill(p);
        // The check covers every byte before it.
        Put16(p, wire::CheckAt(n),
              FrameCrc16(p, 0, static_cast<std::uint32_t>(wire::CheckAt(n) - 1)));
        // Escaping comes last, so the check is taken over the plain bytes, as PacketCheckPasses
        // does for replies.
        return EncodeFrame(p, static_cast<std::uint16_t>(wire::kPacketOverhead + n),
                           io.TxBuffer.data());
    });
}

void Requests::SendSyncRequest(int channel) {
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
    // Copied straight to TxBuffer with its delimiters in place: this request has no header, check
    // or escaping.
    channels_.Transmit(channel, [](ChannelBuffers& io) {
        std::memcpy(io.TxBuffer.data(), kSync, sizeof kSync);
        return sizeof kSync;
    });
}

void Requests::SendShortRequest(int channel, std::uint8_t opcode, std::uint16_t parameter) {
    SendPacket(channel, wire::kShortRequestLength, [&](std::uint8_t* p) {
        WriteRequestHeader(p, opcode, parameter, wire::kShortRequestLength);
        BuildJobHeader(job_.Settings(), p, wire::kJobHeaderAt, 0, job_.Random());
        // Bytes 88 … 215 carry nothing; they are zeroed so that no bytes of an earlier reply
        // travel.
        std::memset(p + wire::kShortRequestZerosAt, 0, wire::kShortRequestZeros);
    });
}

void Requests::SendChipCommand(int channel, std::uint8_t subCommand) {
    SendShortRequest(channel, wire::kChipCommand, subCommand);
}

void Requests::SendSettingsRequest(int channel, std::uint16_t parameter) {
    SendPacket(channel, wire::kSettingsRequestLength, [&](std::uint8_t* p) {
        WriteRequestHeader(p, wire::kSettingsRequest, parameter, wire::kSettingsRequestLength);
        const std::optional<std::uint32_t> own =
            channelSerial_ ? channelSerial_(channel) : std::nullopt;
        // A copy, so that one channel's serial number does not leak into the job shared by all
        // channels. A serial of 0 still counts as the channel's own.
        JobSettings settings = job_.Settings();
        if (own) settings.SnValue = *own;
        BuildSettingsBlock(settings, p, job_.Controls().MCUNameEdit, job_.Controls().ProductEdit,
                           job_.Random());
        // The second copy must be made before scrambling, which then runs across the payload as
        // one stretch. The header stays plain, including the parameter that selects the key.
        std::memcpy(p + wire::kPayloadAt + kSettingsBlockSize, p + wire::kPayloadAt,
                    kSettingsBlockSize);
        Scramble(p + wire::kPayloadAt, wire::kSettingsRequestLength, ScrambleKeyFor(parameter));
    });
}

void Requests::CopyImageBlock(std::uint8_t* out, std::uint64_t from) const {
    // The callers keep blocks inside the image; a block that would reach past it is sent with
    // zeros there rather than read out of bounds.
    const std::uint64_t size = image_.Target().size();
    // Testing from against size first keeps the unsigned subtraction from wrapping. With 1000
    // image bytes and from = 900, at most 100 bytes are copied and the rest of the block is
    // zeroed.
    const std::size_t n =
        from >= size
            ? 0
            : static_cast<std::size_t>(std::min<std::uint64_t>(wire::kBlockBytes, size - from));
    if (n) std::memcpy(out, image_.Target().data() + from, n);
    if (n < wire::kBlockBytes) std::memset(out + n, 0, wire::kBlockBytes - n);
}

void Requests::SendFlashDataBlock(int channel, std::uint16_t parameter) {
    SendPacket(channel, wire::kFlashDataLength, [&](std::uint8_t* p) {
        WriteRequestHeader(p, wire::kFlashDataBlock, parameter, wire::kFlashDataLength);
        // Widened to 64 bits before multiplying and adding, so a large block number cannot wrap
        // back into the image.
        CopyImageBlock(p + wire::kPayloadAt, std::uint64_t{ImageBase(job_.Settings())} +
                                                 std::uint64_t{parameter} * wire::kBlockUnit);
    });
}

// Step 0 sends the settings; any other step sends the image block at the channel's counter.
// Calling it again without moving the counter repeats the same request.
void Requests::SendDownloadStep(int channel) {
    const ChannelRecord& ch = channels_.Channel(channel);
    if (ch.Step() == 0) {
        SendSettingsRequest(channel, 0);
    } else {
        SendFlashDataBlock(channel, ch.BlockCounter());
    }
}

void Requests::SendProgramBlock(int channel) {
    const std::uint16_t block = channels_.Channel(channel).BlockCounter();
    SendPacket(channel, wire::kProgramBlockLength, [&](std::uint8_t* p) {
        // The header carries the block number whole, while the image offset below uses only its
        // low 12 bits: 0x1003 is sent as it is but takes its data from block 3.
        WriteRequestHeader(p, wire::kProgramBlock, block, wire::kProgramBlockLength);
        BuildJobHeader(job_.Settings(), p, wire::kJobHeaderAt, 0, job_.Random());
        CopyImageBlock(p + wire::kProgramDataAt,
                       std::uint64_t{ImageBase(job_.Settings())} +
                           std::uint64_t{block & 0x0FFFu} * wire::kBlockUnit);
    });
}

// The step picks the memory, 0 for main flash and anything else for EEP; the counter travels as
// the parameter.
void Requests::SendReadBlock(int channel) {
    const ChannelRecord& ch = channels_.Channel(channel);
    SendShortRequest(channel, ch.Step() == 0 ? wire::kReadMainBlock : wire::kReadEepBlock,
                     ch.BlockCounter());
}

// A chip command like those of SendChipCommand, but with its own payload length, since the start
// address and count travel with it.
void Requests::SendReadAddress(int channel) {
    const JobSettings& job = job_.Settings();
    SendPacket(channel, wire::kReadAddressLength, [&](std::uint8_t* p) {
        WriteRequestHeader(p, wire::kChipCommand, wire::sub::kReadAddress,
                           wire::kReadAddressLength);
        BuildJobHeader(job_.Settings(), p, wire::kJobHeaderAt, 0, job_.Random());
        wire::Put32(p, wire::kReadAddressAt, job.ReadStart);
        Put16(p, wire::kReadCountAt, job.ReadCount);
    });
}

void Requests::SendStartRequest(int channel) {
    SendPacket(channel, wire::kStartRequestLength, [](std::uint8_t* p) {
        // The fixed head is written from offset 0, where other requests have their header, so
        // nothing of the job goes into it.
        std::memcpy(p, wire::kStartRequestHead.data(), wire::kStartRequestHead.size());
    });
}

}  // namespace kx
