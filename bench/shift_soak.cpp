// Shift soak: eight simulated units at line rate doing automatic programming cycles for a
// whole shift, faults sprinkled in under a fixed seed (bench/ShiftSoak.h describes the cycle,
// the faults and what must hold). A shift is 8 hours at one chip per unit every 3 seconds:
// 9600 cycles, 76,800 chips. KX_SOAK_CYCLES sets another number of cycles (CI runs a few
// hundred).
//
// Reported against a reference measured in the same run, one unit without faults:
// "x_reference" is the soak's chips per second of wall time divided by the reference's (1.0:
// eight units and the faults cost nothing beyond eight times one unit's work), "x_realtime"
// the simulated time divided by the wall time (how far the core outruns the lines).
// "rss_growth_kB" is the growth of the resident set from the end of the first tenth of the
// cycles to the end of the run, with the message log cleared after every cycle (the core keeps
// the lines since the last production log, and automatic programming writes none); it must
// stay flat. The simulation's own records of the requests and port openings grow with the run
// (about 10 MB over a week) and are taken out of the growth that is checked: "sim_records_kB"
// gives their growth. KX_SOAK_CYCLES=201600 is a week without restart. The simulated units' record
// of the requests they received (one byte a request, about half a megabyte over a shift) is part of
// it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/Memory.h"
#include "bench/ShiftSoak.h"

namespace {

constexpr std::uint32_t kShiftCycles = 8 * 3600 / 3;
// More than this much growth over the shift is not flat (a leak of a few bytes per chip would
// pass unseen below it, a leak per request or per cycle would not).
constexpr double kFlatKB = 4096;

std::uint32_t Cycles() {
    if (const char* text = std::getenv("KX_SOAK_CYCLES")) {
        const long n = std::strtol(text, nullptr, 10);
        if (n > 0) return static_cast<std::uint32_t>(n);
    }
    return kShiftCycles;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Chips per second of wall time of one fault-free unit.
double ReferenceRate(std::uint32_t cycles) {
    kxbench::SoakOptions options;
    options.units = 1;
    options.cycles = cycles;
    options.faultPercent = 0;
    kxbench::ShiftSoak soak(options);
    if (!soak.Setup()) return 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint32_t c = 1; c <= cycles; ++c)
        if (!soak.RunCycle(c)) return 0;
    return static_cast<double>(soak.Totals().chips) / Seconds(start);
}

void BM_ShiftSoak(benchmark::State& state) {
    const std::uint32_t cycles = Cycles();
    for (auto _ : state) {
        const double referenceRate = ReferenceRate(std::max<std::uint32_t>(cycles / 8, 20));
        kxbench::SoakOptions options;
        options.cycles = cycles;
        kxbench::ShiftSoak soak(options);
        if (!soak.Setup()) {
            state.SkipWithError("the units were not found");
            return;
        }
        double rssEarly = 0;
        double simEarlyKB = 0;
        bool ran = true;
        const auto start = std::chrono::steady_clock::now();
        for (std::uint32_t c = 1; c <= cycles && ran; ++c) {
            ran = soak.RunCycle(c);
            if (c == std::max<std::uint32_t>(cycles / 10, 1)) {
                rssEarly = kxbench::RssKB();
                simEarlyKB = static_cast<double>(soak.SimRecordBytes()) / 1024.0;
            }
        }
        const double seconds = Seconds(start);
        const double simGrowthKB = static_cast<double>(soak.SimRecordBytes()) / 1024.0 - simEarlyKB;
        // The program's share of the growth.
        const double growthKB = kxbench::RssKB() - rssEarly - simGrowthKB;
        const kxbench::SoakTotals& t = soak.Totals();

        std::uint64_t faults = 0;
        for (std::uint64_t n : t.faults) faults += n;
        std::printf(
            "shift soak: %u cycles, %llu chips (%llu programmed, %llu failed, %llu timed out, "
            "%llu lost) "
            "with %llu faults, %llu device searches, %.1f h simulated in %.1f s; log %.0f lines "
            "a cycle; RSS growth %.0f kB besides the simulation's records (%.0f kB), peak %.1f "
            "MB\n",
            cycles, static_cast<unsigned long long>(t.chips),
            static_cast<unsigned long long>(t.programmed),
            static_cast<unsigned long long>(t.failed), static_cast<unsigned long long>(t.timedOut),
            static_cast<unsigned long long>(t.lost), static_cast<unsigned long long>(faults),
            static_cast<unsigned long long>(t.searches), static_cast<double>(t.ticks) / 360000.0,
            seconds, static_cast<double>(t.logLines) / cycles, growthKB, simGrowthKB,
            kxbench::PeakRssMB());
        for (int k = 1; k < kxbench::kSoakFaultKinds; ++k)
            std::printf("  %-15s %llu\n",
                        kxbench::SoakFaultName(static_cast<kxbench::SoakFault>(k)),
                        static_cast<unsigned long long>(t.faults[static_cast<std::size_t>(k)]));
        for (const std::string& p : t.problems) std::printf("  problem: %s\n", p.c_str());

        if (!ran || t.problemCount != 0) {
            state.SkipWithError("a cycle hung or a chip was not accounted for");
        } else if (growthKB > kFlatKB) {
            state.SkipWithError("memory grows over the shift");
        }
        const double rate = static_cast<double>(t.chips) / seconds;
        state.SetIterationTime(seconds);
        state.counters["chips_per_s"] = rate;
        state.counters["x_reference"] = referenceRate > 0 ? rate / referenceRate : 0;
        state.counters["x_realtime"] = static_cast<double>(t.ticks) / 100.0 / seconds;
        state.counters["rss_growth_kB"] = growthKB;
        state.counters["sim_records_kB"] = simGrowthKB;
        state.counters["peak_rss_MB"] = kxbench::PeakRssMB();
        state.counters["problems"] = static_cast<double>(t.problemCount);
    }
}
BENCHMARK(BM_ShiftSoak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
