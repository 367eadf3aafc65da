// The alarm where a socket goes bad: a run of NG chips on one channel, one after another, says
// that the socket (its contacts, the chip's seating) fails rather than the chips. It is decided
// from the chip outcomes alone, the same way in both programs, and cleared by the next good
// chip on that channel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "host/Outcomes.h"

namespace kx::records {

inline constexpr int kDefaultAlarmNg = 3;

class SocketAlarm {
  public:
    // An alarm raised by an outcome: which channel, after how many NG in a row.
    struct Raised {
        int channel = 0;
        int ngInRow = 0;
    };
    enum class Change : std::uint8_t { None, Raised, Cleared };

    // threshold NG in a row raise it; 0 turns the alarm off.
    explicit SocketAlarm(int threshold = kDefaultAlarmNg) : threshold_(threshold) {}
    void SetThreshold(int threshold) { threshold_ = threshold; }
    int Threshold() const { return threshold_; }

    // Takes every outcome. A chip that ended NG (a bad chip of an off-line unit, automatic
    // programming that failed or timed out) adds to its channel's run; a good chip ends it.
    // Chips cut short by the program or a unit gone away tell nothing about the socket.
    // Returns what the outcome changed: raised once when the run reaches the threshold,
    // cleared by the next good chip.
    Change OnOutcome(const Outcome& outcome);
    // The channel of the last change.
    int LastChannel() const { return lastChannel_; }
    int NgInRow(int channel) const;
    bool Active(int channel) const;
    // Alarms raised since the start.
    std::uint64_t RaisedCount() const { return raised_; }

  private:
    Change Chip(int channel, bool good);

    int threshold_;
    std::array<int, 9> run_{};
    std::array<bool, 9> active_{};
    int lastChannel_ = 0;
    std::uint64_t raised_ = 0;
};

// The text of a raised alarm, logged as a line of its channel.
std::string SocketAlarmText(int ngInRow);

}  // namespace kx::records
