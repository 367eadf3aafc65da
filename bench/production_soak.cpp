// Soak: eight in-process units in off-line production, 10,000 chips each, their reports fed to
// the core as fast as it takes them. Checks that every report is counted (the totals equal what
// the units sent) and that a production log is written every 2000 final reports; reports the
// rate against the rate the serial lines of eight units could carry (1,000,000 baud, 11 bits a
// byte, the units' own byte count) and the peak memory.
//
// The message log keeps every line for the whole run (it has no size limit), so memory grows
// with it and with nothing else: "rss_B_per_log_line" is the growth of the resident set
// between the first and the last production log divided by the lines added meanwhile (a line's
// text, its string and the list's slack), and stays near the size of one line.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "bench/Memory.h"
#include "sim/SimLink.h"

namespace {

constexpr int kUnits = 8;
constexpr std::uint32_t kChipsPerUnit = 10000;
constexpr double kLineBytesPerSecond = 1000000.0 / 11.0;

std::size_t LogBytes(const kx::Core& core) {
    std::size_t n = 0;
    for (const auto& line : core.Log().Lines()) n += line.size();
    return n;
}

void BM_OfflineProductionSoak(benchmark::State& state) {
    namespace fs = std::filesystem;
    for (auto _ : state) {
        const fs::path dir =
            fs::temp_directory_path() / ("kxsoak-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        std::vector<kxsim::UnitConfig> configs(kUnits);
        for (int u = 0; u < kUnits; ++u) {
            configs[static_cast<std::size_t>(u)].chips = kChipsPerUnit;
            // Mostly good chips, a bad one now and then, differently on every unit.
            configs[static_cast<std::size_t>(u)].results = {6, 6, 6, 6, 6, 6, 6, 0x31, 6, 0x1E};
            std::rotate(configs[static_cast<std::size_t>(u)].results.begin(),
                        configs[static_cast<std::size_t>(u)].results.begin() + u,
                        configs[static_cast<std::size_t>(u)].results.end());
        }
        auto bench = std::make_unique<kxsim::SimBench>(kUnits, configs);
        kx::Core& core = bench->Core();
        core.FormShow(dir.string(), {});
        core.Timer2Timer();
        bench->Pump();

        // The growth beyond the log's text between production logs.
        double firstRss = 0, firstLines = 0, lastRss = 0, lastLines = 0, lastLog = 0;
        std::uint32_t seenLogs = 0;
        const auto start = std::chrono::steady_clock::now();
        core.StartOfflineProgrm1Click();
        for (;;) {
            bench->Tick();
            bench->Host().logged.clear();  // the bench's own copy of the log lines
            if (core.ProductionLogsWritten != seenLogs) {
                seenLogs = core.ProductionLogsWritten;
                const double rss = kxbench::RssMB();
                const double lines = static_cast<double>(core.Log().Lines().size());
                if (seenLogs == 1) {
                    firstRss = rss;
                    firstLines = lines;
                }
                lastRss = rss;
                lastLines = lines;
                lastLog = static_cast<double>(LogBytes(core)) / 1048576.0;
            }
            bool busy = false;
            for (int u = 1; u <= kUnits; ++u)
                busy = busy || bench->Unit(u).Producing() || bench->Unit(u).Pending();
            if (!busy) break;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        std::uint64_t good = 0, bad = 0, reportBytes = 0;
        bool channelsMatch = true;
        for (int u = 1; u <= kUnits; ++u) {
            const auto& unit = bench->Unit(u);
            good += unit.ChipsGood();
            bad += unit.ChipsBad();
            reportBytes += unit.BytesOut();
            // The off-line start binds the sorted device names SIM1 … SIM8 to channels 1 … 8.
            channelsMatch = channelsMatch && core.Channel(u).OkCount == unit.ChipsGood() &&
                            core.Channel(u).NgCount == unit.ChipsBad();
        }
        const std::uint64_t sent = good + bad;
        const std::uint64_t expectedLogs = sent / 2000;
        if (sent != std::uint64_t{kUnits} * kChipsPerUnit || core.TotalOk != good ||
            core.TotalNg != bad || core.FinalReports != sent || !channelsMatch ||
            core.ProductionLogsWritten != expectedLogs || !bench->Host().errors.empty()) {
            state.SkipWithError("the totals differ from what the units sent");
        }
        // A chip's reports (stage reports included) as the units framed them.
        const double bytesPerChip = static_cast<double>(reportBytes) / static_cast<double>(sent);
        const double lineChipsPerSecond = kUnits * kLineBytesPerSecond / bytesPerChip;

        state.SetIterationTime(seconds);
        state.counters["final_reports_per_s"] = static_cast<double>(sent) / seconds;
        state.counters["x_line"] = static_cast<double>(sent) / seconds / lineChipsPerSecond;
        state.counters["peak_rss_MB"] = kxbench::PeakRssMB();
        state.counters["log_MB"] = lastLog;
        state.counters["rss_B_per_log_line"] =
            (lastRss - firstRss) * 1048576.0 / std::max(1.0, lastLines - firstLines);
        state.counters["production_logs"] = static_cast<double>(core.ProductionLogsWritten);
        std::printf(
            "soak: %llu chips (%llu good, %llu bad) counted in %.2f s: %.0f final reports/s, "
            "%.1fx what eight lines carry; %u production logs; peak RSS %.1f MB, log %.1f MB\n",
            static_cast<unsigned long long>(sent), static_cast<unsigned long long>(good),
            static_cast<unsigned long long>(bad), seconds, static_cast<double>(sent) / seconds,
            static_cast<double>(sent) / seconds / lineChipsPerSecond, core.ProductionLogsWritten,
            kxbench::PeakRssMB(), lastLog);
        bench.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}
BENCHMARK(BM_OfflineProductionSoak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
