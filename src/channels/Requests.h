// The request builders: every request the program sends to a unit. Each writes only the bytes
// it owns into the channel's PacketBuffer; the rest of the buffer travels as it stands, covered
// by the check.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "channels/ChannelSet.h"
#include "image/ImageStore.h"
#include "job/JobState.h"

namespace kx {

class Requests {
  public:
    Requests(JobState& job, const ImageStore& image, ChannelSet& channels)
        : job_(job), image_(image), channels_(channels) {}
    Requests(const Requests&) = delete;
    Requests& operator=(const Requests&) = delete;

    // The serial number a channel's settings block carries in place of the job's SnValue, so
    // that each unit can be given a number of its own; none (or no source): the job's SnValue.
    // Asked once per settings block, as it is built.
    using ChannelSerial = std::function<std::optional<std::uint32_t>(int channel)>;
    void SetChannelSerial(ChannelSerial source) { channelSerial_ = std::move(source); }

    void SendSyncRequest(int channel);
    // Step 0: the settings block; later steps: the flash data block at BlockCounter.
    void SendDownloadStep(int channel);
    void SendProgramBlock(int channel);
    void SendChipCommand(int channel, std::uint8_t subCommand);
    // Main flash (Step 0) or EEP read block at BlockCounter.
    void SendReadBlock(int channel);
    void SendReadAddress(int channel);
    void SendStartRequest(int channel);
    void SendShortRequest(int channel, std::uint8_t opcode, std::uint16_t parameter);
    void SendSettingsRequest(int channel, std::uint16_t parameter);
    void SendFlashDataBlock(int channel, std::uint16_t parameter);
    // fill writes its bytes into the channel's packet buffer; the check is appended to packet
    // bytes 0 … 7 + n, and the frame encoded and handed to the port.
    void SendPacket(int channel, std::uint16_t n, const std::function<void(std::uint8_t*)>& fill);

  private:
    void WriteRequestHeader(std::uint8_t* packet, std::uint8_t opcode, std::uint16_t parameter,
                            std::uint16_t n);
    void CopyImageBlock(std::uint8_t* out, std::uint64_t from) const;

    JobState& job_;
    const ImageStore& image_;
    ChannelSet& channels_;
    ChannelSerial channelSerial_;
};

}  // namespace kx
