// Channel primitives: the start and end of every operation, result messages, time-outs, the
// gauge layout, and the outcomes of the operators' commands on the channels.
#include "channels/ChannelSet.h"

#include <algorithm>
#include <utility>

#include "channels/ReceivePath.h"
#include "wire/Vocabulary.h"

namespace kx {

namespace {

// Carries work on a channel from start to end. BeginOperation or BeginUpgrade marks the channel
// busy with a countdown, Receive renews it with each chunk, Tick lowers it, and Finish or CutOff
// ends the work. TellStarted stores the command and TellEnded clears it as it reports, so one
// start gets one end outcome. Callers number channels from 1, while the array starts at 0;
// Mutable's at() throws for a number outside it. GaugesChanged turns gauge changes into progress
// outcomes and a redraw, but several verbs, such as Release and ShowGauge, change the gauge
// without calling it.
constexpr int kGaugeTop4[4] = {393, 412, 431, 450};
// Eight gauges run from 317 to 317 + 7 * 19 = 450. The lower four (393, 412, 431, 450) sit exactly
// where the four-gauge layout puts its own, so a change here should keep both in step.
constexpr int kGaugeTop8First = 317;
constexpr int kGaugeSpacing = 19;

}  // namespace

ChannelSet::ChannelSet(Host& host, MessageLog& log, const JobState& job,
                       const std::array<SerialPort*, kChannels>& ports)
    : host_(host), log_(log), job_(job) {
    for (int i = 0; i < kChannels; ++i) {
        channels_[static_cast<std::size_t>(i)].number_ = i + 1;
        channels_[static_cast<std::size_t>(i)].port_ = ports[static_cast<std::size_t>(i)];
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
    // Reached only by a value outside the enumeration. Without a default label, compilers can warn
    // when a new reason lacks its case.
    return "";
}

// Resets silently: no end outcome is told, and runningCommand_, upgradeRunning_ and chipBegun_
// keep their values. Work that must be reported as ended goes through CutOff.
void ChannelSet::ResetChannels() {
    for (ChannelRecord& ch : channels_) {
        ch.identified_ = false;
        ch.busy_ = false;
        ch.autoSequence_ = false;
        ch.offlineRunning_ = false;
        ch.operation_ = OperationCode::Idle;
        ch.step_ = 0;
        ch.blockCounter_ = 0;
        ch.blockTotal_ = 0;
        ch.timeoutTicks_ = 0;
        ch.io_.RxCount = 0;
        ch.okCount_ = 0;
        ch.ngCount_ = 0;
        ch.givenImageCrc_.reset();
        ch.gauge_.position = 0;
        ch.gauge_.colour = GaugeColour::Blue;
    }
    GaugesChanged();
}

// Leaves autoSequence_ alone, so the flag survives from one step of an automatic sequence to the
// next. The command is announced separately by TellStarted; without a running command the gauge
// change below brings a redraw but no progress outcome.
void ChannelSet::BeginOperation(int channel, OperationCode operation, std::uint16_t timeoutTicks,
                                std::uint16_t blockTotal) {
    ChannelRecord& ch = Mutable(channel);
    ch.operation_ = operation;
    ch.step_ = 0;
    ch.busy_ = true;
    ch.blockCounter_ = 0;
    ch.blockTotal_ = blockTotal;
    // With 2000 ticks the bar's maximum is 2000. An erase creeps from 2 by one per tick, so it is
    // full after 1998 ticks, just before the 20 s run out.
    if (timeoutTicks != 0) {
        // A time-scaled gauge: the bar measures the time the unit is given.
        ch.timeoutTicks_ = timeoutTicks;
        ch.gauge_.maximum = timeoutTicks;
    } else {
        // A block-scaled gauge: the bar measures blocks; 5 s until the first reply.
        ch.timeoutTicks_ = wire::ticks::kFirstReplyTicks;
        ch.gauge_.maximum = blockTotal;
    }
    ch.gauge_.position = 2;
    ch.gauge_.colour = GaugeColour::Blue;
    GaugesChanged();
}

// Finish calls this after TellEnded has cleared the command, so the full bar set here does not
// produce a progress outcome after the end outcome.
void ChannelSet::EndOperation(int channel, EndResult result) {
    ChannelRecord& ch = Mutable(channel);
    ch.busy_ = false;
    ch.operation_ = OperationCode::Idle;
    ch.timeoutTicks_ = 0;
    ch.gauge_.colour = result == EndResult::Ok ? GaugeColour::Blue : GaugeColour::Red;
    ch.gauge_.position = ch.gauge_.maximum;
    GaugesChanged();
    // The operation's last line follows: it reaches the run log file on the next tick.
    log_.FlushRunLogSoon();
}

void ChannelSet::Finish(int channel, EndResult result, std::optional<std::uint8_t> code,
                        const std::string& message, EndLine line, std::vector<std::uint8_t> data) {
    // Only the wait ends here: operation_, the countdown and the gauge stay, and clearing busy_ is
    // what stops Tick from counting. A channel that is not busy tells nothing, so a second reply
    // to the same wait adds no second end.
    if (line == EndLine::None) {
        ChannelRecord& ch = Mutable(channel);
        if (ch.busy_) TellEnded(channel, result, code, message, std::move(data));
        ch.busy_ = false;
        return;
    }
    // Unlike the branch above, this does not ask whether the channel is busy: the line is written
    // and the channel made idle even when no command or upgrade was there to be told.
    const bool told = TellEnded(channel, result, code, message, std::move(data));
    if (line == EndLine::OnChannel) {
        log_.LogChannelLine(channel, message);
    } else {
        // The text names the channel in its own words; the line is the channel's when it
        // ends a command or an upgrade.
        log_.LogLine(message, told ? channel : 0);
    }
    EndOperation(channel, result);
}

void ChannelSet::ReportResult(int channel, std::uint8_t code) {
    const bool ok = IsSuccess(code);
    if (ok) host_.Beep();
    Finish(channel, ok ? EndResult::Ok : EndResult::Failed, code, ResultText(code));
}

void ChannelSet::NoteReceived(int channel, std::size_t n, bool validFrame) {
    ChannelRecord& ch = Mutable(channel);
    if (validFrame) {
        // The watch starts again, from the bytes of an unfinished frame still held.
        ch.bytesWithoutFrame_ = ch.io_.RxCount;
        ch.ticksWithoutFrame_ = 0;
        ch.stallLogged_ = false;
    } else {
        ch.bytesWithoutFrame_ += n;
    }
}

void ChannelSet::WatchReceive(ChannelRecord& ch) {
    const bool watched =
        (ch.busy_ || ch.offlineRunning_) && ch.port_ != nullptr && ch.port_->IsOpen();
    if (!watched) {
        // Bytes heard while nothing is expected do not count towards a later stall.
        ch.bytesWithoutFrame_ = 0;
        ch.ticksWithoutFrame_ = 0;
        ch.stallLogged_ = false;
        return;
    }
    // A unit that sends nothing is no stall; that case belongs to the operation's time-out. The
    // clock therefore stands still until a first byte has arrived.
    if (ch.bytesWithoutFrame_ == 0 || ch.stallLogged_) return;
    // The 500th tick with bytes but no valid frame passes this test, which gives the 5 s (500 /
    // 100) named in the line.
    if (++ch.ticksWithoutFrame_ < kNoFrameTicks) return;
    ch.stallLogged_ = true;
    log_.LogChannelLine(ch.number_, "no valid frame from " + ch.portName_ + " for " +
                                        std::to_string(kNoFrameTicks / 100) + " s (" +
                                        std::to_string(ch.bytesWithoutFrame_) + " bytes received)");
}

// The receive watch goes first over all channels because a time-out further down clears busy_, and
// the watch would then drop its count instead of logging a stall due on this same tick.
void ChannelSet::Tick() {
    for (ChannelRecord& ch : channels_) WatchReceive(ch);
    bool changed = false;
    for (ChannelRecord& ch : channels_) {
        if (!ch.busy_) continue;
        if (ch.operation_ == OperationCode::Erase || ch.operation_ == OperationCode::BlankCheck) {
            // The unit sends nothing while it erases or checks; the bar creeps meanwhile.
            if (ch.gauge_.position < ch.gauge_.maximum) {
                ++ch.gauge_.position;
                changed = true;
            }
        }
        // The guard keeps the unsigned counter from wrapping from 0 to 65535. A busy channel whose
        // countdown is already 0 thus times out on this tick, just as one that stands at 1 does.
        if (ch.timeoutTicks_ > 0) --ch.timeoutTicks_;
        if (ch.timeoutTicks_ == 0) {
            // A download is a wait for the programmer, the other operations are reported as waits
            // for the chip. The text carries the channel number itself, hence EndLine::Plain
            // below.
            const std::string who = ch.operation_ == OperationCode::Download ? "编程器 " : "芯片 ";
            const std::string text = who + std::to_string(ch.number_) + " ：操作超时！";
            Finish(ch.number_, ch.portLost_ ? EndResult::PortLost : EndResult::TimedOut,
                   std::nullopt, text, EndLine::Plain);
            changed = false;  // Finish has announced the gauges already
        }
    }
    if (changed) GaugesChanged();
}

// ---- steps of a running operation ----

void ChannelSet::SetAutoSequence(int channel, bool automatic) {
    Mutable(channel).autoSequence_ = automatic;
}

void ChannelSet::GiveImage(int channel, std::optional<std::uint16_t> flashCrc) {
    Mutable(channel).givenImageCrc_ = flashCrc;
}

// Moves only the bookkeeping; the gauge stays and nothing is redrawn.
void ChannelSet::SetPhase(int channel, std::uint8_t step, std::uint16_t block) {
    ChannelRecord& ch = Mutable(channel);
    ch.step_ = step;
    ch.blockCounter_ = block;
}

void ChannelSet::AdvanceBlock(int channel, std::uint16_t blocks, GaugeStep gauge) {
    ChannelRecord& ch = Mutable(channel);
    // The sum is computed as int and narrowed back to 16 bits, so it wraps past 65535.
    ch.blockCounter_ = static_cast<std::uint16_t>(ch.blockCounter_ + blocks);
    switch (gauge) {
        case GaugeStep::ToBlock:
            // Going from block 3 to block 4 shows position 5. With a total of 4 that is one too
            // many, which GaugesChanged trims to 4 for the progress outcome.
            ch.gauge_.position = ch.blockCounter_ + 1u;
            break;
        case GaugeStep::ByOne:
            ++ch.gauge_.position;
            break;
        case GaugeStep::None:
            // The counter has moved, but with the gauge unchanged there is nothing to announce.
            return;
    }
    GaugesChanged();
}

// Receive sets its own time-out before it calls onFrame, so a value set from a frame handler
// stands until the next chunk arrives. The gauge's maximum does not follow.
void ChannelSet::SetTimeout(int channel, std::uint16_t ticks) {
    Mutable(channel).timeoutTicks_ = ticks;
}

void ChannelSet::SetGaugePosition(int channel, std::uint32_t position) {
    Mutable(channel).gauge_.position = position;
    GaugesChanged();
}

void ChannelSet::BeginUpgrade(int channel, std::uint16_t blocks) {
    ChannelRecord& ch = Mutable(channel);
    ch.identified_ = true;
    // With no running command, GaugesChanged reports no progress outcomes for an upgrade, only the
    // redraw, and TellEnded reports its end as FirmwareUpgradeEnded.
    ch.runningCommand_.reset();
    ch.upgradeRunning_ = true;
    ch.portLost_ = false;
    ch.operation_ = OperationCode::FirmwareUpgrade;
    ch.busy_ = true;
    ch.autoSequence_ = false;
    ch.timeoutTicks_ = wire::ticks::kFirstReplyTicks;
    ch.blockCounter_ = 0;
    ch.blockTotal_ = blocks;
    ch.gauge_.position = 2;
    ch.gauge_.maximum = blocks;
    ch.gauge_.colour = GaugeColour::Blue;
    GaugesChanged();
}

// ---- binding and identification ----

void ChannelSet::BindPort(int channel, const std::string& portName) {
    Mutable(channel).portName_ = portName;
}

void ChannelSet::Release(int channel, CutReason reason) {
    ChannelRecord& ch = Mutable(channel);
    // What runs on the channel ends here, once, before the channel is bound afresh.
    CutOff(channel, reason);
    ch.unitLost_ = false;
    // The search starts every gauge afresh; the off-line start keeps a red one (the cut it
    // just told) and brings back only the grey of a lost unit.
    if (reason != CutReason::OfflineStart || ch.gauge_.colour == GaugeColour::Grey)
        ch.gauge_.colour = GaugeColour::Blue;
    ch.io_.RxCount = 0;
    ch.identified_ = false;
    ch.busy_ = false;
    // Must come after CutOff, whose outcomes take the unit's name through JobOf.
    ch.unitName_.clear();
    ch.gauge_.position = 0;
    if (ch.port_ != nullptr && ch.port_->IsOpen()) ch.port_->Close();
}

void ChannelSet::PrepareSearch(int channel) {
    ChannelRecord& ch = Mutable(channel);
    if (ch.port_ != nullptr && ch.port_->IsOpen()) ch.port_->Close();
    ch.io_.RxCount = 0;
    // Tick counts this down only while the channel is busy, and busy_ is not set here.
    ch.timeoutTicks_ = wire::ticks::kFirstReplyTicks;
    ch.identified_ = false;
    ch.gauge_.position = 0;
}

// Leaves busy_ as it is; if the channel is still waiting, Tick keeps counting from the value set
// here.
void ChannelSet::Identify(int channel, const std::string& unitName) {
    ChannelRecord& ch = Mutable(channel);
    ch.identified_ = true;
    ch.operation_ = OperationCode::Idle;
    ch.timeoutTicks_ = wire::ticks::kFirstReplyTicks;
    ch.unitName_ = unitName;
}

void ChannelSet::NameUnit(int channel, const std::string& unitName) {
    Mutable(channel).unitName_ = unitName;
}

void ChannelSet::MarkIdentified(int channel, bool identified) {
    Mutable(channel).identified_ = identified;
}

void ChannelSet::StartOffline(int channel) { Mutable(channel).offlineRunning_ = true; }

// Ends no operation: busy_ and the running command remain until CutOff or a time-out closes them.
void ChannelSet::Disconnect(int channel) {
    ChannelRecord& ch = Mutable(channel);
    if (ch.port_ != nullptr) ch.port_->Close();
    ch.identified_ = false;
    ch.io_.RxCount = 0;
}

// Repeated hang-up reports for one loss return false, so a caller can act on the first alone.
// Release and MarkBack arm it again.
bool ChannelSet::MarkLost(int channel) {
    ChannelRecord& ch = Mutable(channel);
    if (ch.unitLost_) return false;
    ch.unitLost_ = true;
    return true;
}

// offlineRunning_ is not touched, so production that was running when the unit went away still
// counts as running.
void ChannelSet::MarkBack(int channel) {
    ChannelRecord& ch = Mutable(channel);
    ch.unitLost_ = false;
    ch.io_.RxCount = 0;
    ch.gauge_.colour = GaugeColour::Blue;
    ch.gauge_.position = 0;
}

// ---- off-line production ----

void ChannelSet::CountChip(int channel, bool good) {
    // Only ResetChannels sets these counts back to zero; Release and CutOff keep them.
    ChannelRecord& ch = Mutable(channel);
    if (good) {
        ++ch.okCount_;
    } else {
        ++ch.ngCount_;
    }
}

void ChannelSet::SetChipBegun(int channel, bool begun) { Mutable(channel).chipBegun_ = begun; }

// Copies three fields rather than the whole struct, since visible and top belong to
// ApplyGaugeLayout.
void ChannelSet::ShowGauge(int channel, const Gauge& gauge) {
    Gauge& g = Mutable(channel).gauge_;
    g.position = gauge.position;
    g.maximum = gauge.maximum;
    g.colour = gauge.colour;
}

// ---- the channel's buffers ----

void ChannelSet::Receive(int channel, const std::uint8_t* data, std::size_t n,
                         const std::function<bool(int)>& onFrame) {
    ChannelRecord& ch = Mutable(channel);
    ch.timeoutTicks_ = wire::ticks::kAfterReceivedChunkTicks;
    bool valid = false;
    // onFrame stands left of the || on purpose: the other way round, short-circuiting would skip
    // the handler for each frame after the first valid one in the chunk.
    ReceiveChunk(ch.io_, data, n, [&](ChannelBuffers&) { valid = onFrame(channel) || valid; });
    // Runs after the chunk is processed, because a valid frame restarts the watch from the RxCount
    // left over.
    NoteReceived(channel, n, valid);
}

std::uint8_t ChannelSet::DecodeReceived(int channel) {
    ChannelBuffers& io = Mutable(channel).io_;
    return DecodeFrame(io, io.FrameBuffer.data(), io.FrameLength);
}

void ChannelSet::ClearReceived(int channel) { Mutable(channel).io_.RxCount = 0; }

// Through EndLine::None a busy channel tells its failure without a log line, and an idle channel
// only loses its held bytes.
void ChannelSet::ReceiveError(int channel) {
    ClearReceived(channel);
    Finish(channel, EndResult::Failed, std::nullopt, {}, EndLine::None);
}

void ChannelSet::Transmit(int channel, const std::function<std::size_t(ChannelBuffers&)>& build) {
    ChannelRecord& ch = Mutable(channel);
    const std::size_t length = build(ch.io_);
    // A builder that returns 0 sends nothing. The length may not exceed TxBuffer, which holds 2 *
    // 8192 + 7 = 16391 bytes.
    if (ch.port_ != nullptr && length != 0) ch.port_->Write(ch.io_.TxBuffer.data(), length);
}

int ChannelSet::ApplyGaugeLayout() {
    for (int i = 0; i < kChannels; ++i) {
        Gauge& g = channels_[static_cast<std::size_t>(i)].gauge_;
        // A count other than 4 gets the eight-gauge layout. With 4, the hidden gauges keep their
        // old top, which is set again when they reappear.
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
        if (ch.port_ != nullptr && ch.port_->IsOpen()) ch.port_->Close();
    }
}

bool ChannelSet::CutOff(int channel, CutReason reason) {
    // Returns quietly for a number out of range, where Mutable would throw.
    if (channel < 1 || channel > kChannels) return false;
    ChannelRecord& ch = Mutable(channel);
    const bool lost = reason == CutReason::UnitWentAway;
    const EndResult result = lost ? EndResult::PortLost : EndResult::Interrupted;
    const std::string text = std::string("operation cut off (") + CutReasonText(reason) + ")";
    bool cut = false;
    if (ch.runningCommand_ || ch.upgradeRunning_) {
        // TellEnded clears the command or upgrade, so a second cut finds nothing here to tell
        // again.
        TellEnded(channel, result, std::nullopt, text);
        log_.LogChannelLine(channel, text);
        cut = true;
    }
    // Saved before the flag is cleared, so that a wait without a command still causes a redraw
    // below.
    const bool wasBusy = ch.busy_;
    ch.busy_ = false;
    ch.autoSequence_ = false;
    ch.operation_ = OperationCode::Idle;
    ch.timeoutTicks_ = 0;
    // Separate from the command's end above, so one call can tell both. A loss with no chip begun
    // is told as stopped production; with a chip begun it is told as a cut operation. The counts
    // go out unchanged.
    if (ch.chipBegun_ || (lost && ch.offlineRunning_)) {
        // The chip in the socket has no result: never counted, told as cut short.
        const std::string line =
            ch.chipBegun_ ? text : std::string("off-line production stopped (unit went away)");
        host_.OnOutcome(
            OfflineCut{channel, result, ch.chipBegun_, ch.okCount_, ch.ngCount_, line, JobOf(ch)});
        log_.LogChannelLine(channel, line);
        cut = true;
    }
    ch.chipBegun_ = false;
    // A lost unit's production resumes when its port comes back; any other cut ends it.
    if (!lost) ch.offlineRunning_ = false;
    if (lost) {
        ch.gauge_.colour = GaugeColour::Grey;
        ch.gauge_.position = ch.gauge_.maximum;
    } else if (cut) {
        // When nothing was cut and the unit is still there, the gauge keeps its colour and
        // position.
        ch.gauge_.colour = GaugeColour::Red;
        ch.gauge_.position = ch.gauge_.maximum;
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
        if (ch.busy_ || ch.runningCommand_ || ch.upgradeRunning_ || ch.offlineRunning_) return true;
    }
    return false;
}

JobContext ChannelSet::JobOf(const ChannelRecord& ch) const {
    JobContext job;
    job.port = ch.portName_;
    job.unit = ch.unitName_;
    // The chip name stays at its default until the operator's choice counts as confirmed in the
    // job.
    if (job_.ChipConfirmed()) job.chip = job_.Settings().ChipName;
    // Not the image loaded now: the one the unit has, which a later load does not change.
    job.imageCrc16 = ch.givenImageCrc_;
    return job;
}

// The told values are set to the largest unsigned number, which no ordinary gauge matches, so the
// first GaugesChanged on the busy channel reports progress even if the bar stands where the last
// command left it.
void ChannelSet::TellStarted(int channel, Command command) {
    ChannelRecord& ch = Mutable(channel);
    ch.runningCommand_ = command;
    ch.upgradeRunning_ = false;
    ch.portLost_ = false;
    // The gauge is told afresh from the first change on.
    ch.toldPosition_ = ch.toldMaximum_ = ~0u;
    host_.OnOutcome(OperationStarted{channel, command});
}

bool ChannelSet::TellEnded(int channel, EndResult result, std::optional<std::uint8_t> code,
                           const std::string& message, std::vector<std::uint8_t> data) {
    ChannelRecord& ch = Mutable(channel);
    if (ch.upgradeRunning_) {
        ch.upgradeRunning_ = false;
        host_.OnOutcome(FirmwareUpgradeEnded{channel, result, code, message});
        return true;
    }
    if (!ch.runningCommand_) return false;
    const Command command = *ch.runningCommand_;
    // Cleared before the host is called, so a host that looks at the channel while handling the
    // outcome finds no command running. That is why the command is copied first.
    ch.runningCommand_.reset();
    host_.OnOutcome(
        OperationEnded{channel, command, result, code, message, JobOf(ch), std::move(data)});
    return true;
}

void ChannelSet::GaugesChanged() {
    for (ChannelRecord& ch : channels_) {
        if (!ch.runningCommand_ || !ch.busy_) continue;
        // A block count that overshoots the last block shows as a full bar.
        const std::uint32_t position = std::min(ch.gauge_.position, ch.gauge_.maximum);
        // Repeated calls with the same bar tell nothing new; only a changed position or maximum
        // becomes an outcome.
        if (position == ch.toldPosition_ && ch.gauge_.maximum == ch.toldMaximum_) continue;
        ch.toldPosition_ = position;
        ch.toldMaximum_ = ch.gauge_.maximum;
        host_.OnOutcome(
            OperationProgress{ch.number_, *ch.runningCommand_, position, ch.gauge_.maximum});
    }
    // The redraw is requested even when no progress was told, as idle channels and upgrades have
    // gauges too.
    host_.Changed(View::Gauges);
}

}  // namespace kx
