// The request builders: every request the program sends to a unit. Each writes only the bytes
// it owns into the channel's PacketBuffer; the rest of the buffer travels as it stands, covered
// by the check.
#pragma once

#include <cstdint>

#include "channels/ChannelRecord.h"
#include "image/ImageStore.h"
#include "job/JobState.h"

namespace kx {

class Requests {
  public:
    explicit Requests(JobState& job, const ImageStore& image) : job_(job), image_(image) {}
    Requests(const Requests&) = delete;
    Requests& operator=(const Requests&) = delete;

    void SendSyncRequest(ChannelRecord& ch);
    // Step 0: the settings block; later steps: the flash data block at BlockCounter.
    void SendDownloadStep(ChannelRecord& ch);
    void SendProgramBlock(ChannelRecord& ch);
    void SendChipCommand(ChannelRecord& ch, std::uint8_t subCommand);
    // Main flash (Step 0) or EEP read block at BlockCounter.
    void SendReadBlock(ChannelRecord& ch);
    void SendReadAddress(ChannelRecord& ch);
    void SendStartRequest(ChannelRecord& ch);
    void SendShortRequest(ChannelRecord& ch, std::uint8_t opcode, std::uint16_t parameter);
    void SendSettingsRequest(ChannelRecord& ch, std::uint16_t parameter);
    void SendFlashDataBlock(ChannelRecord& ch, std::uint16_t parameter);
    // Appends the check to packet bytes 0 … 7 + n, encodes and hands the frame to the port.
    void SendPacket(ChannelRecord& ch, std::uint16_t n);

  private:
    void WriteRequestHeader(ChannelRecord& ch, std::uint8_t opcode, std::uint16_t parameter,
                            std::uint16_t n);
    void CopyImageBlock(std::uint8_t* out, std::uint64_t from) const;

    JobState& job_;
    const ImageStore& image_;
};

}  // namespace kx
