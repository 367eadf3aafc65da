// The operator's commands on the units and the response state machine: each command starts an
// operation on every eligible channel; from then on each channel advances by itself, one reply
// at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "channels/ChannelSet.h"
#include "channels/DeviceSearch.h"
#include "channels/Requests.h"
#include "image/ImageStore.h"
#include "job/JobState.h"

namespace kx {

// A row of the table of commands that start operations on the units (Operations.cpp).
struct OperationRow;

class Operations {
  public:
    Operations(Host& host, MessageLog& log, JobState& job, ImageStore& image, ChannelSet& channels,
               Requests& requests, DeviceSearch& search)
        : host_(host),
          log_(log),
          job_(job),
          image_(image),
          channels_(channels),
          requests_(requests),
          search_(search) {}
    Operations(const Operations&) = delete;
    Operations& operator=(const Operations&) = delete;

    // "自动", F5, and space or Enter anywhere in the window.
    void AutoSpdBtnClick();
    void SpdBtnDownLoadClick();
    void SpdBtnBlankChkClick();
    void SpdBtnEraseClick();
    void SpdBtnProgClick();
    void SpdBtnVerifyClick();
    // The channel-1 commands.
    void ReadChipMemory1Click();
    void ReadChipCheckSum1Click();
    void ReadRV32xxChipID1Click();
    void ReadAddress1Click();

    // The collection a command (or a project save) runs: the slot count is raised from 0 to 1
    // first, so that the commands address slot 1 before any search, then CollectJobSettings.
    bool CollectForCommand();

    // The status of a decoded, checked reply to the operation running on the channel.
    void HandleResponse(const ChannelRecord& ch, std::uint8_t status);

  private:
    // The checks a command passes before it starts anywhere: false, with the refusal told,
    // when it starts nowhere.
    bool CommandPrologue(const OperationRow& row);
    // Tells that the command starts nowhere, with the box that says why (when one does).
    // Returns false.
    bool Refuse(Command command, CommandRefused::Reason reason);
    // Starts the command on the channels of its row's scope: every identified, idle channel
    // among those visited, or channel 1.
    void StartCommand(Command command);
    void Start(int channel, const OperationRow& row);
    void LogStart(int channel, const OperationRow& row);
    std::size_t PayloadLength(const ChannelRecord& ch) const;
    // What a read-back returned: the main flash range read, then the EEP bytes read; the
    // bytes of a good read-address reply.
    std::vector<std::uint8_t> ReadMemoryBytes() const;
    std::vector<std::uint8_t> ReadAddressBytes(const ChannelRecord& ch) const;
    void OnDownloadReply(const ChannelRecord& ch, std::uint8_t s);
    void OnBlankCheckReply(const ChannelRecord& ch, std::uint8_t s);
    void OnEraseReply(const ChannelRecord& ch, std::uint8_t s);
    void OnProgramReply(const ChannelRecord& ch, std::uint8_t s);
    // False, with the result reported, unless a verify / CRC-read reply is a match or a
    // mismatch carrying both CRC values.
    bool CrcReplyComplete(const ChannelRecord& ch);
    void OnVerifyReply(const ChannelRecord& ch, std::uint8_t s);
    void OnCrcReply(const ChannelRecord& ch, std::uint8_t s);
    void OnChipIdReply(const ChannelRecord& ch, std::uint8_t s);
    void OnReadMemoryReply(const ChannelRecord& ch, std::uint8_t s);
    void OnReadAddressReply(const ChannelRecord& ch, std::uint8_t s);
    // A reply while no operation of the state machine runs (idle, or the firmware upgrade,
    // whose replies go elsewhere).
    void OnUnexpectedReply(const ChannelRecord& ch);

    Host& host_;
    MessageLog& log_;
    JobState& job_;
    ImageStore& image_;
    ChannelSet& channels_;
    Requests& requests_;
    DeviceSearch& search_;
};

}  // namespace kx
