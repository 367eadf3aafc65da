// The outcomes of the operators' commands on the channels: one start and one end per command
// and channel, and the gauge's progress in between.
#include <algorithm>

#include "app/Core.h"

namespace kx {

JobContext Core::JobOf(const ChannelRecord& ch) const {
    JobContext job;
    job.port = ch.PortName;
    job.unit = ch.UnitName;
    if (ChipConfirmed) job.chip = Job.ChipName;
    if (ImageLoaded) job.imageCrc16 = Job.FlashCrc;
    return job;
}

void Core::TellStarted(int channel, Command command) {
    ChannelRecord& ch = Channel(channel);
    ch.RunningCommand = command;
    ch.UpgradeRunning = false;
    ch.PortLost = false;
    // The gauge is told afresh from the first change on.
    ch.ToldPosition = ch.ToldMaximum = ~0u;
    host_.OnOutcome(OperationStarted{channel, command});
}

void Core::TellEnded(int channel, EndResult result, std::optional<std::uint8_t> code,
                     const std::string& message) {
    ChannelRecord& ch = Channel(channel);
    if (ch.UpgradeRunning) {
        ch.UpgradeRunning = false;
        host_.OnOutcome(FirmwareUpgradeEnded{channel, result, code, message});
        return;
    }
    if (!ch.RunningCommand) return;
    const Command command = *ch.RunningCommand;
    ch.RunningCommand.reset();
    host_.OnOutcome(OperationEnded{channel, command, result, code, message, JobOf(ch)});
}

void Core::GaugesChanged() {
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
