#include "system/MonotonicClock.h"

#include <chrono>

namespace kx::system {

// std::chrono::steady_clock is CLOCK_MONOTONIC on Linux and QueryPerformanceCounter on
// Windows, so one implementation serves both.
std::int64_t MonotonicMilliseconds() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace kx::system
