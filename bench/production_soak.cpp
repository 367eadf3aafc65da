// Soak: eight in-process units in off-line production, 10,000 chips each, their reports fed to
// the core as fast as it takes them. Checks that every report is counted (the totals equal what
// the units sent) and that a production log is written every 2000 final reports; reports the
// rate against the rate the serial lines of eight units could carry (1,000,000 baud, 11 bits a
// byte, the units' own byte count) and the peak memory.
//
// A production PC runs for days, so two figures must not grow with the run's square or its
// length: the production logs hold each line once (their total stays within 1.1 × the run log
// file, the whole log), and the core keeps only the lines since the last production log, so
// the resident set grows by less than 10 MB from the first production log to the end.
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
#include "tests/support/SimLink.h"

namespace {

constexpr int kUnits = 8;
constexpr std::uint32_t kChipsPerUnit = 10000;
constexpr double kLineBytesPerSecond = 1000000.0 / 11.0;

// Goals for a run of 80,000 chips.
constexpr double kProductionLogsPerLog = 1.1;
constexpr double kRssGrowthMB = 10;

// Bytes in the files of dir whose names begin with prefix.
std::uintmax_t BytesOfFiles(const std::filesystem::path& dir, const std::string& prefix) {
    std::uintmax_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) n += e.file_size(ec);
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

        // The resident set at the first production log: the growth after it is what a long
        // run would keep adding.
        double firstRss = 0;
        std::uint32_t seenLogs = 0;
        const auto start = std::chrono::steady_clock::now();
        core.StartOfflineProgrm1Click();
        for (;;) {
            bench->Tick();
            bench->Host().Forget();  // the bench's own copy of the lines and outcomes
            if (core.Reports().ProductionLogsWritten() != seenLogs) {
                seenLogs = core.Reports().ProductionLogsWritten();
                if (seenLogs == 1) firstRss = kxbench::RssMB();
            }
            bool busy = false;
            for (int u = 1; u <= kUnits; ++u)
                busy = busy || bench->Unit(u).Producing() || bench->Unit(u).Pending();
            if (!busy) break;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double rssGrowth = kxbench::RssMB() - firstRss;
        // The run log file is complete at close: the whole log, every line once.
        core.FormClose();
        const double logMB = static_cast<double>(BytesOfFiles(dir / "Log", "VozIRID")) / 1048576.0;
        const double productionMB = static_cast<double>(BytesOfFiles(dir, "VarAZ_")) / 1048576.0;

        std::uint64_t good = 0, bad = 0, reportBytes = 0;
        bool channelsMatch = true;
        for (int u = 1; u <= kUnits; ++u) {
            const auto& unit = bench->Unit(u);
            good += unit.ChipsGood();
            bad += unit.ChipsBad();
            reportBytes += unit.BytesOut();
            // The off-line start binds the sorted device names SIM1 … SIM8 to channels 1 … 8.
            channelsMatch = channelsMatch && core.Channel(u).OkCount() == unit.ChipsGood() &&
                            core.Channel(u).NgCount() == unit.ChipsBad();
        }
        const std::uint64_t sent = good + bad;
        const std::uint64_t expectedLogs = sent / 2000;
        if (sent != std::uint64_t{kUnits} * kChipsPerUnit || core.Reports().TotalOk() != good ||
            core.Reports().TotalNg() != bad || core.Reports().FinalReports() != sent ||
            !channelsMatch || core.Reports().ProductionLogsWritten() != expectedLogs ||
            !bench->Host().errors.empty()) {
            state.SkipWithError("the totals differ from what the units sent");
        } else if (logMB <= 0 || productionMB > kProductionLogsPerLog * logMB) {
            state.SkipWithError("the production logs hold more than the log");
        } else if (rssGrowth >= kRssGrowthMB) {
            state.SkipWithError("memory grows with the run");
        }
        // A chip's reports (stage reports included) as the units framed them.
        const double bytesPerChip = static_cast<double>(reportBytes) / static_cast<double>(sent);
        const double lineChipsPerSecond = kUnits * kLineBytesPerSecond / bytesPerChip;

        state.SetIterationTime(seconds);
        state.counters["final_reports_per_s"] = static_cast<double>(sent) / seconds;
        state.counters["x_line"] = static_cast<double>(sent) / seconds / lineChipsPerSecond;
        state.counters["peak_rss_MB"] = kxbench::PeakRssMB();
        state.counters["log_MB"] = logMB;
        state.counters["production_logs_MB"] = productionMB;
        state.counters["x_log"] = logMB > 0 ? productionMB / logMB : 0;
        state.counters["rss_growth_MB"] = rssGrowth;
        state.counters["production_logs"] =
            static_cast<double>(core.Reports().ProductionLogsWritten());
        std::printf(
            "soak: %llu chips (%llu good, %llu bad) counted in %.2f s: %.0f final reports/s, "
            "%.1fx what eight lines carry; %u production logs of %.1f MB in all, %.2fx the run "
            "log of %.1f MB; RSS growth %.1f MB after the first production log, peak %.1f MB\n",
            static_cast<unsigned long long>(sent), static_cast<unsigned long long>(good),
            static_cast<unsigned long long>(bad), seconds, static_cast<double>(sent) / seconds,
            static_cast<double>(sent) / seconds / lineChipsPerSecond,
            core.Reports().ProductionLogsWritten(), productionMB,
            logMB > 0 ? productionMB / logMB : 0, logMB, rssGrowth, kxbench::PeakRssMB());
        bench.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}
BENCHMARK(BM_OfflineProductionSoak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
