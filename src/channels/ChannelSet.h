// The eight channel records and what every operation shares: its start and end on a channel,
// result messages, the 10 ms time-outs and creeping gauges, the gauge layout, and the outcomes
// told to the host (one start, progress, one end per command and channel).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channels/ChannelRecord.h"
#include "host/Host.h"
#include "image/ImageStore.h"
#include "job/JobState.h"
#include "log/MessageLog.h"

namespace kx {

// A busy or off-line channel that receives bytes but no valid frame for this many 10 ms ticks
// (5 s) gets one log line saying so.
inline constexpr std::uint32_t kNoFrameTicks = 500;

// How an operation ended, as the gauge shows it: blue, or red for a failure.
enum class Ending : std::uint8_t { Succeeded, Failed };

// What cut a channel's work short before its own end.
enum class CutReason : std::uint8_t { ProgramClosing, DeviceSearch, OfflineStart, UnitWentAway };

// "program closing", "device search", "off-line start", "unit went away".
const char* CutReasonText(CutReason reason);

class ChannelSet {
  public:
    // ports[i] is SPComm<i+1>; the channels keep the pointers, the shell owns the objects.
    ChannelSet(Host& host, MessageLog& log, const JobState& job,
               const std::array<SerialPort*, kChannels>& ports);
    ChannelSet(const ChannelSet&) = delete;
    ChannelSet& operator=(const ChannelSet&) = delete;

    // Channel 1 … 8.
    ChannelRecord& Channel(int channel) {
        return channels_.at(static_cast<std::size_t>(channel - 1));
    }
    const ChannelRecord& Channel(int channel) const {
        return channels_.at(static_cast<std::size_t>(channel - 1));
    }

    // The number of channels the bench uses: 4 or 8 (TOTDEV), at most kChannels.
    std::uint8_t Count() const { return count_; }
    void SetCount(std::uint8_t count) { count_ = count; }

    // ---- channel primitives ----
    void ResetChannels();
    // timeoutTicks 0: a block-scaled gauge over blockTotal blocks, 5 s until the first reply;
    // otherwise a time-scaled gauge over the time the unit is given.
    void BeginOperation(int channel, std::uint16_t timeoutTicks, std::uint16_t blockTotal);
    void EndOperation(int channel, Ending ending);
    // Ends the operation with the message for a result code (a beep for success).
    void ReportResult(int channel, std::uint8_t code);
    // Timer1, every 10 ms: time-outs, the creeping gauge of erase and blank check, and the
    // receive watch.
    void Tick();
    // A chunk of n bytes was received on the channel; validFrame when it completed at least
    // one valid frame. Feeds the receive watch.
    void NoteReceived(int channel, std::size_t n, bool validFrame);
    // The gauge positions and visibility for 4 or 8 channels; returns the log height.
    int ApplyGaugeLayout();
    void ClosePorts();

    // The one end of whatever was started on the channel and has not ended yet, for every
    // path that cuts it short: the operator's command or the firmware upgrade ends
    // Interrupted (PortLost when the unit went away), and off-line production loses the chip
    // its unit had begun (for a unit that went away, production itself). Each cut is told
    // once, with one line "operation cut off (REASON)" on the channel (production without a
    // chip begun: "off-line production stopped (unit went away)"). The channel is left idle;
    // the gauge of a lost unit turns grey. Returns whether anything was cut.
    bool CutOff(int channel, CutReason reason);
    // CutOff on every channel slot in use.
    void CutOffAll(CutReason reason);
    // An operation runs on a channel slot in use, or its unit produces off-line.
    bool Working() const;

    // ---- outcomes (see Outcomes.h); each is handed to the host before its log line ----
    JobContext JobOf(const ChannelRecord& ch) const;
    // A command starts on a channel: one start, then progress, then one end.
    void TellStarted(int channel, Command command);
    // How the channel's running command or firmware upgrade ended, with the bytes a read-back
    // returned; nothing when none runs. True when an end was told.
    bool TellEnded(int channel, EndResult result, std::optional<std::uint8_t> code,
                   const std::string& message, std::vector<std::uint8_t> data = {});
    // The gauges changed: progress outcomes for the channels running a command, then the
    // views redraw.
    void GaugesChanged();

  private:
    // One line for a busy or off-line channel that has heard bytes but no valid frame for
    // kNoFrameTicks; once per stall, armed again by a valid frame.
    void WatchReceive(ChannelRecord& ch);

    Host& host_;
    MessageLog& log_;
    const JobState& job_;
    std::array<ChannelRecord, kChannels> channels_;
    std::uint8_t count_ = 8;
};

}  // namespace kx
