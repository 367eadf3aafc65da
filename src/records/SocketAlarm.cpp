/*
 * Turns chip outcomes into alarm changes per channel. OnOutcome sorts an outcome into good, bad or
 * no evidence and hands the first two to Chip, which keeps the run and the active flag of that
 * channel. NgInRow and Active read the same arrays, so they show the new state once OnOutcome has
 * returned.
 */
#include "records/SocketAlarm.h"

namespace kx::records {

namespace {

bool ValidChannel(int channel) { return channel >= 1 && channel <= 8; }

}  // namespace

SocketAlarm::Change SocketAlarm::OnOutcome(const Outcome& outcome) {
    if (const auto* ended = std::get_if<OperationEnded>(&outcome)) {
        if (ended->command != Command::Auto) return Change::None;
        if (ended->result == EndResult::Ok) return Chip(ended->channel, true);
        if (ended->result == EndResult::Failed || ended->result == EndResult::TimedOut)
            return Chip(ended->channel, false);
        return Change::None;
    }
    if (const auto* report = std::get_if<OfflineReport>(&outcome)) {
        if (report->stage != kFinalReportStage) return Change::None;
        return Chip(report->channel, report->result == kGoodChip);
    }
    return Change::None;
}

SocketAlarm::Change SocketAlarm::Chip(int channel, bool good) {
    if (!ValidChannel(channel)) return Change::None;
    // The channel number is the index itself; element 0 of the nine stays unused.
    const auto c = static_cast<std::size_t>(channel);
    lastChannel_ = channel;
    if (good) {
        run_[c] = 0;
        if (!active_[c]) return Change::None;
        active_[c] = false;
        return Change::Cleared;
    }
    ++run_[c];
    // With threshold 3 the third NG raises and the fourth returns None, as active_ is set. The run
    // also grows at threshold 0.
    if (threshold_ <= 0 || active_[c] || run_[c] < threshold_) return Change::None;
    active_[c] = true;
    ++raised_;
    return Change::Raised;
}

int SocketAlarm::NgInRow(int channel) const {
    return ValidChannel(channel) ? run_[static_cast<std::size_t>(channel)] : 0;
}

bool SocketAlarm::Active(int channel) const {
    return ValidChannel(channel) && active_[static_cast<std::size_t>(channel)];
}

std::string SocketAlarmText(int ngInRow) {
    return "check socket (" + std::to_string(ngInRow) + " NG in a row)";
}

}  // namespace kx::records
