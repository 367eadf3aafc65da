// The process's resident memory, now and at its peak, for the soak benchmarks.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace kxbench {

inline double RssKB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

inline double RssMB() { return RssKB() / 1024.0; }

inline double PeakRssMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace kxbench
