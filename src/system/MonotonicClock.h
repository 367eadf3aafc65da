// A clock for measuring intervals: it never goes backwards and does not jump when the wall
// clock is set or the time zone changes, so a cycle time stays a cycle time across midnight,
// a daylight-saving switch or an NTP correction.
#pragma once

#include <cstdint>

namespace kx::system {

// Milliseconds since an unspecified start (usually the machine's boot); only differences mean
// anything.
std::int64_t MonotonicMilliseconds();

}  // namespace kx::system
