// The two clocks a production record reads: the wall clock for the line's time stamp (and the
// day file's date) and a monotonic clock for cycle times. Behind an interface so that a test
// can be at any moment in any time zone.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace kx::records {

// One moment on the wall clock: seconds since 1970-01-01 00:00 UTC and the same moment as
// local broken-down time.
struct WallTime {
    std::time_t utc = 0;
    std::tm local{};
};

class RecordClock {
  public:
    virtual ~RecordClock() = default;
    virtual WallTime Wall() = 0;
    // Milliseconds from an arbitrary start, never going backwards.
    virtual std::int64_t MonotonicMs() = 0;
};

// Turns seconds since 1970 into local time, converting each second once: the lines of one
// second share its conversion. Converting asks the C library, which looks at the machine's
// time-zone file each time (to notice a zone set while the program runs); at eight chips every
// few milliseconds that look cost more than the rest of the line. Each new second is converted
// afresh, so a daylight-saving switch or a new zone shows from its first second on.
class LocalTimeCache {
  public:
    using Convert = std::function<std::tm(std::time_t)>;
    explicit LocalTimeCache(Convert convert) : convert_(std::move(convert)) {}

    WallTime At(std::time_t utc);

  private:
    Convert convert_;
    bool known_ = false;
    WallTime last_;
};

// The machine's clocks, for the programs.
class SystemRecordClock final : public RecordClock {
  public:
    WallTime Wall() override;
    std::int64_t MonotonicMs() override;

  private:
    static std::tm MachineLocalTime(std::time_t utc);
    LocalTimeCache local_{&SystemRecordClock::MachineLocalTime};
};

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1 … 12).
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);  // 0 … 399
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// How far local time is ahead of UTC at that moment, in seconds, rounded to whole minutes
// (negative west of Greenwich). Read off the two forms of the same moment, so it needs neither
// tm_gmtoff nor the time-zone database, and it is right on both sides of a daylight-saving
// switch.
int UtcOffsetSeconds(const WallTime& time);

// Local ISO 8601 time with seconds and offset: "2026-12-16T14:05:09+01:00".
std::string IsoLocalTime(const WallTime& time);

}  // namespace kx::records
