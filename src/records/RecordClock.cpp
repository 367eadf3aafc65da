#include "records/RecordClock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "system/MonotonicClock.h"

namespace kx::records {

WallTime LocalTimeCache::At(std::time_t utc) {
    if (!known_ || utc != last_.utc) {
        last_.utc = utc;
        last_.local = convert_(utc);
        known_ = true;
    }
    return last_;
}

std::tm SystemRecordClock::MachineLocalTime(std::time_t utc) {
    // std::localtime hands back a shared buffer; the core runs on one thread and copies it
    // at once. It is used rather than localtime_r because it re-reads a changed zone file.
    if (const std::tm* local = std::localtime(&utc)) return *local;
    if (const std::tm* gmt = std::gmtime(&utc)) return *gmt;  // no zone known: offset +00:00
    return std::tm{};
}

WallTime SystemRecordClock::Wall() { return local_.At(std::time(nullptr)); }

std::int64_t SystemRecordClock::MonotonicMs() { return system::MonotonicMilliseconds(); }

int UtcOffsetSeconds(const WallTime& time) {
    const std::tm& t = time.local;
    // Month and day are normalised first, so a broken-down time that is off by one field
    // (as mktime would accept) still counts correctly.
    std::int64_t year = 1900 + static_cast<std::int64_t>(t.tm_year) + t.tm_mon / 12;
    int month = t.tm_mon % 12;
    if (month < 0) {
        month += 12;
        --year;
    }
    const std::int64_t localSeconds =
        DaysFromCivil(year, static_cast<unsigned>(month + 1), 1) * 86400 +
        static_cast<std::int64_t>(t.tm_mday - 1) * 86400 + t.tm_hour * 3600 + t.tm_min * 60 +
        t.tm_sec;
    const std::int64_t utcSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::from_time_t(time.utc).time_since_epoch())
            .count();
    const std::int64_t difference = localSeconds - utcSeconds;
    // A leap second (tm_sec 60) or a sub-minute historical offset rounds to the minute.
    const std::int64_t minutes =
        difference >= 0 ? (difference + 30) / 60 : -((30 - difference) / 60);
    return static_cast<int>(minutes * 60);
}

std::string IsoLocalTime(const WallTime& time) {
    const std::tm& t = time.local;
    const int offset = UtcOffsetSeconds(time);
    const int offsetMinutes = std::abs(offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, offset < 0 ? '-' : '+',
                  offsetMinutes / 60, offsetMinutes % 60);
    return text;
}

}  // namespace kx::records
