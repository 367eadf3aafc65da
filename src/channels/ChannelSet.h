// The eight channel records and what every operation shares: its start and end on a channel,
// result messages, the 10 ms time-outs and creeping gauges, the gauge layout, and the outcomes
// told to the host (one start, progress, one end per command and channel).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// Where the line that ends an operation goes: on the channel (" Channel N: " before it), as a
// plain line (its text names the channel itself), or nowhere: a reply or a line error that
// only ends the wait, with the gauge left as it stands.
enum class EndLine : std::uint8_t { OnChannel, Plain, None };

// How a block advances the gauge: to the block reached (plus one), one step further, or not
// at all.
enum class GaugeStep : std::uint8_t { ToBlock, ByOne, None };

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

    // Channel 1 … 8, to read; only the verbs below change a channel.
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
    void BeginOperation(int channel, OperationCode operation, std::uint16_t timeoutTicks,
                        std::uint16_t blockTotal);
    // The one end of an operation: tells how it ended (when a command or upgrade runs),
    // writes its line once and leaves the channel idle, the gauge full, red unless it ended
    // Ok. EndLine::None only ends the wait: told, no line, the gauge as it stands.
    // data: the bytes a read-back returned, for its end outcome.
    void Finish(int channel, EndResult result, std::optional<std::uint8_t> code,
                const std::string& message, EndLine line = EndLine::OnChannel,
                std::vector<std::uint8_t> data = {});
    // Finish with the message for a result code (a beep for success).
    void ReportResult(int channel, std::uint8_t code);
    // Timer1, every 10 ms: time-outs, the creeping gauge of erase and blank check, and the
    // receive watch.
    void Tick();

    // ---- steps of a running operation ----
    // Whether the command goes on through the automatic sequence.
    void SetAutoSequence(int channel, bool automatic);
    // The image the unit is given now: its chip outcomes from here on are of this image.
    void GiveImage(int channel, std::optional<std::uint16_t> flashCrc);
    // The phase of a transfer (the download's settings block or data, main flash or EEP)
    // and the block it stands at.
    void SetPhase(int channel, std::uint8_t step, std::uint16_t block);
    // The next block: `blocks` further; the gauge follows as `gauge` says, and the views are
    // told unless it stays.
    void AdvanceBlock(int channel, std::uint16_t blocks, GaugeStep gauge);
    void SetTimeout(int channel, std::uint16_t ticks);
    void SetGaugePosition(int channel, std::uint32_t position);
    // The firmware upgrade starts on the channel: blocks of firmware to send.
    void BeginUpgrade(int channel, std::uint16_t blocks);

    // ---- binding and identification ----
    void BindPort(int channel, const std::string& portName);
    // A search or off-line start takes the channel afresh: what ran there is cut off, the
    // unit is forgotten and its port closed.
    void Release(int channel, CutReason reason);
    // The search asks the channel's unit who it is: the port closed, nothing held.
    void PrepareSearch(int channel);
    // The unit answered with the program's own name.
    void Identify(int channel, const std::string& unitName);
    void NameUnit(int channel, const std::string& unitName);
    void MarkIdentified(int channel, bool identified);
    // The off-line start told the channel's unit to produce on its own.
    void StartOffline(int channel);
    // The port reported a hang-up: it is closed and nothing is held. MarkLost returns whether
    // the unit was not yet known to be lost.
    void Disconnect(int channel);
    bool MarkLost(int channel);
    // The lost unit's port opened again.
    void MarkBack(int channel);

    // ---- off-line production ----
    // A final report: one good or bad chip more on the channel.
    void CountChip(int channel, bool good);
    void SetChipBegun(int channel, bool begun);
    // Position, maximum and colour as a report tells them.
    void ShowGauge(int channel, const Gauge& gauge);

    // ---- the channel's buffers ----
    // A chunk of n bytes received on the channel: the time-out is renewed, every complete
    // frame goes to onFrame (which says whether it was valid), and the receive watch is fed.
    void Receive(int channel, const std::uint8_t* data, std::size_t n,
                 const std::function<bool(int)>& onFrame);
    // Unescapes the frame just received into the packet buffer; the decoder's status.
    std::uint8_t DecodeReceived(int channel);
    // Forgets the bytes held (a new operation or a line error).
    void ClearReceived(int channel);
    // The line failed under the channel: the bytes held and the reply in flight are lost, so
    // the operation ends failed.
    void ReceiveError(int channel);
    // Lends the buffers to a request builder, which fills the transmit buffer and returns the
    // length to write; the bytes go to the channel's port.
    void Transmit(int channel, const std::function<std::size_t(ChannelBuffers&)>& build);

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
    // The gauges changed: progress outcomes for the channels running a command, then the
    // views redraw.
    void GaugesChanged();

  private:
    ChannelRecord& Mutable(int channel) {
        return channels_.at(static_cast<std::size_t>(channel - 1));
    }
    // How the channel's running command or firmware upgrade ended; nothing when none runs.
    // True when an end was told.
    bool TellEnded(int channel, EndResult result, std::optional<std::uint8_t> code,
                   const std::string& message, std::vector<std::uint8_t> data = {});
    // The channel idle, its gauge full: red unless the operation ended Ok.
    void EndOperation(int channel, EndResult result);
    // A chunk of n bytes was received on the channel; validFrame when it completed at least
    // one valid frame. Feeds the receive watch.
    void NoteReceived(int channel, std::size_t n, bool validFrame);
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
