// Wall-clock time and sleeping, as the operating system provides them.
#pragma once

#include <ctime>

namespace kx::sys {

// The broken-down local time of t (the time zone and daylight saving the system is set to).
// Thread-safe, unlike std::localtime.
std::tm LocalTime(std::time_t t);

// The local time now, to the second.
std::tm LocalNow();

// Blocks the calling thread for ms milliseconds; nothing for ms <= 0.
void SleepMs(int ms);

}  // namespace kx::sys
