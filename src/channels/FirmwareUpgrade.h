// The programmer firmware upgrade: the firmware file loaded at start-up, then per channel the
// firmware in 2048-byte blocks, one request per reply, and a closing request.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "channels/ChannelSet.h"
#include "channels/Requests.h"

namespace kx {

class FirmwareUpgrade {
  public:
    FirmwareUpgrade(Host& host, MessageLog& log, ChannelSet& channels, Requests& requests,
                    Filler& filler)
        : host_(host), log_(log), channels_(channels), requests_(requests), filler_(filler) {}
    FirmwareUpgrade(const FirmwareUpgrade&) = delete;
    FirmwareUpgrade& operator=(const FirmwareUpgrade&) = delete;

    // The programmer firmware file; true when it was loaded and found valid. A file that fails
    // a check leaves the firmware loaded before in place but not usable.
    bool LoadFirmwareFile(const std::string& path);
    // The same from the file's bytes; name is the file name the messages show.
    bool LoadFirmware(const std::string& name, std::span<const std::uint8_t> file);
    // No firmware file at start-up.
    void Forget() { loaded_ = false; }
    bool Loaded() const { return loaded_; }
    // The unmasked firmware (zeros beyond it) and its block count N.
    std::span<const std::uint8_t> Buffer() const { return buffer_; }
    std::uint16_t Blocks() const { return blocks_; }

    // "Do Firmware Ppgrade": an upgrade on every identified channel.
    void DoFirmwarePpgrade1Click();
    // Starts the firmware upgrade of the unit on a channel.
    void StartFirmwareUpgrade(int channel);
    // A reply to a firmware block or the closing request.
    void OnReply(const ChannelRecord& ch, std::uint8_t status);
    // The next firmware block, or the closing request after the last one.
    void ContinueFirmwareUpgrade(int channel);
    void SendFirmwareBlock(int channel, std::uint16_t block);
    void SendFirmwareClosing(int channel);

  private:
    // The firmware block and its masks, as the block request carries them.
    void FillFirmwareBlock(std::uint8_t* packet, std::uint16_t block);
    Host& host_;
    MessageLog& log_;
    ChannelSet& channels_;
    Requests& requests_;
    Filler& filler_;
    bool loaded_ = false;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65536, 0);
    std::uint16_t blocks_ = 0;
};

}  // namespace kx
