// Channel primitives: the start and end of every operation, result messages, time-outs, the
// gauge layout, and the outcomes of the operators' commands on the channels.
#include "channels/ChannelSet.h"

#include <algorithm>

#include "wire/Vocabulary.h"

namespace kx {

namespace {

constexpr int kGaugeTop4[4] = {393, 412, 431, 450};
constexpr int kGaugeTop8First = 317;
constexpr int kGaugeSpacing = 19;

}  // namespace

ChannelSet::ChannelSet(Host& host, MessageLog& log, const JobState& job,
                       const std::array<SerialPort*, kChannels>& ports)
    : host_(host), log_(log), job_(job) {
    for (int i = 0; i < kChannels; ++i) {
        channels_[static_cast<std::size_t>(i)].number = i + 1;
        channels_[static_cast<std::size_t>(i)].Port = ports[static_cast<std::size_t>(i)];
    }
}

const char* CutReasonText(CutReason reason) {
    switch (reason) {
        case CutReason::ProgramClosing:
            return "program closing";
        case CutReason::DeviceSearch:
            return "device search";
        case CutReason::OfflineStart:
            return "off-line start";
        case CutReason::UnitWentAway:
            return "unit went away";
    }
    return "";
}

void ChannelSet::ResetChannels() {
    for (ChannelRecord& ch : channels_) {
        ch.Identified = false;
        ch.Busy = false;
        ch.AutoSequence = false;
        ch.OfflineRunning = false;
        ch.Operation = OperationCode::Idle;
        ch.Step = 0;
        ch.BlockCounter = 0;
        ch.BlockTotal = 0;
        ch.TimeoutTicks = 0;
        ch.RxCount = 0;
        ch.OkCount = 0;
        ch.NgCount = 0;
        ch.GivenImageCrc.reset();
        ch.gauge.position = 0;
        ch.gauge.colour = GaugeColour::Blue;
    }
    GaugesChanged();
}

void ChannelSet::BeginOperation(int channel, std::uint16_t timeoutTicks, std::uint16_t blockTotal) {
    ChannelRecord& ch = Channel(channel);
    ch.Step = 0;
    ch.Busy = true;
    ch.BlockCounter = 0;
    ch.BlockTotal = blockTotal;
    if (timeoutTicks != 0) {
        // A time-scaled gauge: the bar measures the time the unit is given.
        ch.TimeoutTicks = timeoutTicks;
        ch.gauge.maximum = timeoutTicks;
    } else {
        // A block-scaled gauge: the bar measures blocks; 5 s until the first reply.
        ch.TimeoutTicks = wire::ticks::kFirstReplyTicks;
        ch.gauge.maximum = blockTotal;
    }
    ch.gauge.position = 2;
    ch.gauge.colour = GaugeColour::Blue;
    GaugesChanged();
}

void ChannelSet::EndOperation(int channel, Ending ending) {
    ChannelRecord& ch = Channel(channel);
    ch.Busy = false;
    ch.Operation = OperationCode::Idle;
    ch.TimeoutTicks = 0;
    ch.gauge.colour = ending == Ending::Failed ? GaugeColour::Red : GaugeColour::Blue;
    ch.gauge.position = ch.gauge.maximum;
    GaugesChanged();
    // The operation's last line follows: it reaches the run log file on the next tick.
    log_.FlushRunLogSoon();
}

void ChannelSet::ReportResult(int channel, std::uint8_t code) {
    const bool ok = IsSuccess(code);
    EndOperation(channel, ok ? Ending::Succeeded : Ending::Failed);
    if (ok) host_.Beep();
    const std::string text = ResultText(code);
    TellEnded(channel, ok ? EndResult::Ok : EndResult::Failed, code, text);
    log_.LogChannelLine(channel, text);
}

void ChannelSet::NoteReceived(int channel, std::size_t n, bool validFrame) {
    ChannelRecord& ch = Channel(channel);
    if (validFrame) {
        // The watch starts again, from the bytes of an unfinished frame still held.
        ch.BytesWithoutFrame = ch.RxCount;
        ch.TicksWithoutFrame = 0;
        ch.StallLogged = false;
    } else {
        ch.BytesWithoutFrame += n;
    }
}

void ChannelSet::WatchReceive(ChannelRecord& ch) {
    const bool watched = (ch.Busy || ch.OfflineRunning) && ch.Port != nullptr && ch.Port->IsOpen();
    if (!watched) {
        // Bytes heard while nothing is expected do not count towards a later stall.
        ch.BytesWithoutFrame = 0;
        ch.TicksWithoutFrame = 0;
        ch.StallLogged = false;
        return;
    }
    if (ch.BytesWithoutFrame == 0 || ch.StallLogged) return;
    if (++ch.TicksWithoutFrame < kNoFrameTicks) return;
    ch.StallLogged = true;
    log_.LogChannelLine(ch.number, "no valid frame from " + ch.PortName + " for " +
                                       std::to_string(kNoFrameTicks / 100) + " s (" +
                                       std::to_string(ch.BytesWithoutFrame) + " bytes received)");
}

void ChannelSet::Tick() {
    for (ChannelRecord& ch : channels_) WatchReceive(ch);
    bool changed = false;
    for (ChannelRecord& ch : channels_) {
        if (!ch.Busy) continue;
        if (ch.Operation == OperationCode::Erase || ch.Operation == OperationCode::BlankCheck) {
            // The unit sends nothing while it erases or checks; the bar creeps meanwhile.
            if (ch.gauge.position < ch.gauge.maximum) {
                ++ch.gauge.position;
                changed = true;
            }
        }
        if (ch.TimeoutTicks > 0) --ch.TimeoutTicks;
        if (ch.TimeoutTicks == 0) {
            const std::string who = ch.Operation == OperationCode::Download ? "编程器 " : "芯片 ";
            const std::string text = who + std::to_string(ch.number) + " ：操作超时！";
            const bool told =
                TellEnded(ch.number, ch.PortLost ? EndResult::PortLost : EndResult::TimedOut,
                          std::nullopt, text);
            // The text names the channel itself; the line is the channel's when it ends an
            // operation.
            log_.LogLine(text, told ? ch.number : 0);
            EndOperation(ch.number, Ending::Failed);
            changed = false;  // EndOperation has announced the gauges already
        }
    }
    if (changed) GaugesChanged();
}

int ChannelSet::ApplyGaugeLayout() {
    for (int i = 0; i < kChannels; ++i) {
        Gauge& g = channels_[static_cast<std::size_t>(i)].gauge;
        if (count_ == 4) {
            g.visible = i < 4;
            if (i < 4) g.top = kGaugeTop4[i];
        } else {
            g.visible = true;
            g.top = kGaugeTop8First + kGaugeSpacing * i;
        }
    }
    return count_ == 4 ? 356 : 278;
}

void ChannelSet::ClosePorts() {
    for (ChannelRecord& ch : channels_) {
        if (ch.Port != nullptr && ch.Port->IsOpen()) ch.Port->Close();
    }
}

bool ChannelSet::CutOff(int channel, CutReason reason) {
    if (channel < 1 || channel > kChannels) return false;
    ChannelRecord& ch = Channel(channel);
    const bool lost = reason == CutReason::UnitWentAway;
    const EndResult result = lost ? EndResult::PortLost : EndResult::Interrupted;
    const std::string text = std::string("operation cut off (") + CutReasonText(reason) + ")";
    bool cut = false;
    if (ch.RunningCommand || ch.UpgradeRunning) {
        TellEnded(channel, result, std::nullopt, text);
        log_.LogChannelLine(channel, text);
        cut = true;
    }
    const bool wasBusy = ch.Busy;
    ch.Busy = false;
    ch.AutoSequence = false;
    ch.Operation = OperationCode::Idle;
    ch.TimeoutTicks = 0;
    if (ch.ChipBegun || (lost && ch.OfflineRunning)) {
        // The chip in the socket has no result: never counted, told as cut short.
        const std::string line =
            ch.ChipBegun ? text : std::string("off-line production stopped (unit went away)");
        host_.OnOutcome(
            OfflineCut{channel, result, ch.ChipBegun, ch.OkCount, ch.NgCount, line, JobOf(ch)});
        log_.LogChannelLine(channel, line);
        cut = true;
    }
    ch.ChipBegun = false;
    // A lost unit's production resumes when its port comes back; any other cut ends it.
    if (!lost) ch.OfflineRunning = false;
    if (lost) {
        ch.gauge.colour = GaugeColour::Grey;
        ch.gauge.position = ch.gauge.maximum;
    } else if (cut) {
        ch.gauge.colour = GaugeColour::Red;
        ch.gauge.position = ch.gauge.maximum;
    }
    if (cut || wasBusy || lost) GaugesChanged();
    if (cut) log_.FlushRunLogSoon();
    return cut;
}

void ChannelSet::CutOffAll(CutReason reason) {
    for (int c = 1; c <= std::min<int>(count_, kChannels); ++c) CutOff(c, reason);
}

bool ChannelSet::Working() const {
    for (int c = 1; c <= std::min<int>(count_, kChannels); ++c) {
        const ChannelRecord& ch = Channel(c);
        if (ch.Busy || ch.RunningCommand || ch.UpgradeRunning || ch.OfflineRunning) return true;
    }
    return false;
}

JobContext ChannelSet::JobOf(const ChannelRecord& ch) const {
    JobContext job;
    job.port = ch.PortName;
    job.unit = ch.UnitName;
    if (job_.ChipConfirmed()) job.chip = job_.Settings().ChipName;
    // Not the image loaded now: the one the unit has, which a later load does not change.
    job.imageCrc16 = ch.GivenImageCrc;
    return job;
}

void ChannelSet::TellStarted(int channel, Command command) {
    ChannelRecord& ch = Channel(channel);
    ch.RunningCommand = command;
    ch.UpgradeRunning = false;
    ch.PortLost = false;
    // The gauge is told afresh from the first change on.
    ch.ToldPosition = ch.ToldMaximum = ~0u;
    host_.OnOutcome(OperationStarted{channel, command});
}

bool ChannelSet::TellEnded(int channel, EndResult result, std::optional<std::uint8_t> code,
                           const std::string& message, std::vector<std::uint8_t> data) {
    ChannelRecord& ch = Channel(channel);
    if (ch.UpgradeRunning) {
        ch.UpgradeRunning = false;
        host_.OnOutcome(FirmwareUpgradeEnded{channel, result, code, message});
        return true;
    }
    if (!ch.RunningCommand) return false;
    const Command command = *ch.RunningCommand;
    ch.RunningCommand.reset();
    host_.OnOutcome(
        OperationEnded{channel, command, result, code, message, JobOf(ch), std::move(data)});
    return true;
}

void ChannelSet::GaugesChanged() {
    for (ChannelRecord& ch : channels_) {
        if (!ch.RunningCommand || !ch.Busy) continue;
        // A block count that overshoots the last block shows as a full bar.
        const std::uint32_t position = std::min(ch.gauge.position, ch.gauge.maximum);
        if (position == ch.ToldPosition && ch.gauge.maximum == ch.ToldMaximum) continue;
        ch.ToldPosition = position;
        ch.ToldMaximum = ch.gauge.maximum;
        host_.OnOutcome(
            OperationProgress{ch.number, *ch.RunningCommand, position, ch.gauge.maximum});
    }
    host_.Changed(View::Gauges);
}

}  // namespace kx
