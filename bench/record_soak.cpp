// What the production record costs: the production soak's eight in-process units, 10,000 chips
// each, run twice in the same process, once without a record and once with every final report
// written to a record file (one write and one fdatasync per line). Prints the CPU time (user +
// system) of both runs and their ratio (goal: under 1.05), and the wall times beside them.
//
// fdatasync is the dominant cost on a real disk, and most of it is waiting, not CPU: the wall
// time shows it. KX_RECORD_DIR chooses the folder of the record file (default: the temporary
// folder, which may be a RAM file system where a flush costs next to nothing); point it at the
// production line's disk to measure there.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "records/RecordKeeper.h"
#include "sim/SimLink.h"

namespace {

namespace fs = std::filesystem;

constexpr int kUnits = 8;
constexpr std::uint32_t kChipsPerUnit = 10000;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The core's host for the soak: the units' port list from the bench, and the record when one
// is kept.
class SoakHost : public kx::Host {
  public:
    kxsim::SimBench* bench = nullptr;
    std::unique_ptr<kx::records::RecordKeeper> record;

    void MessageBox(const std::string&) override {}
    void ErrorBox(const std::string& text) override { errors.push_back(text); }
    void Beep() override {}
    std::tm Now() override { return now; }
    void SleepMs(int) override {}
    std::vector<std::string> UsableSerialPorts() override {
        return bench->Host().UsableSerialPorts();
    }
    void OnOutcome(const kx::Outcome& outcome) override {
        if (record) record->OnOutcome(outcome);
    }
    void OnLogLine(const std::string& line) override {
        if (line.find("Cannot write the production record") != std::string::npos)
            errors.push_back(line);
        if (record) record->AfterLogLine();
    }

    std::tm now{};
    std::vector<std::string> errors;
};

struct SoakRun {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    std::uint64_t chips = 0;
    bool ok = false;
};

// The production soak's units and run; with recordPath, every final report goes to that file.
SoakRun RunSoak(const fs::path& dir, const fs::path* recordPath) {
    std::vector<kxsim::UnitConfig> configs(kUnits);
    for (int u = 0; u < kUnits; ++u) {
        auto& config = configs[static_cast<std::size_t>(u)];
        config.chips = kChipsPerUnit;
        config.results = {6, 6, 6, 6, 6, 6, 6, 0x31, 6, 0x1E};
        std::rotate(config.results.begin(), config.results.begin() + u, config.results.end());
    }
    SoakHost host;
    host.now.tm_year = 126;
    host.now.tm_mday = 5;
    kx::records::SystemRecordClock clock;
    auto bench = std::make_unique<kxsim::SimBench>(kUnits, configs, &host);
    host.bench = bench.get();
    kx::Core& core = bench->Core();
    if (recordPath != nullptr) {
        host.record = std::make_unique<kx::records::RecordKeeper>(
            kx::records::RecordTarget::FixedFile(*recordPath), clock,
            [&core](const std::string& text) { core.LogLine(text); });
    }
    core.FormShow(dir.string(), {});
    core.Timer2Timer();
    bench->Pump();

    SoakRun run;
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    core.StartOfflineProgrm1Click();
    for (;;) {
        bench->Tick();
        bool busy = false;
        for (int u = 1; u <= kUnits; ++u)
            busy = busy || bench->Unit(u).Producing() || bench->Unit(u).Pending();
        if (!busy) break;
    }
    run.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = CpuSeconds() - cpuStart;
    for (int u = 1; u <= kUnits; ++u)
        run.chips += bench->Unit(u).ChipsGood() + bench->Unit(u).ChipsBad();
    run.ok = run.chips == std::uint64_t{kUnits} * kChipsPerUnit && host.errors.empty();
    return run;
}

void BM_RecordSoak(benchmark::State& state) {
    for (auto _ : state) {
        const fs::path dir =
            fs::temp_directory_path() / ("kxrecsoak-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        const char* recordDir = std::getenv("KX_RECORD_DIR");
        const fs::path recordPath =
            (recordDir != nullptr && *recordDir != '\0' ? fs::path(recordDir) : dir) /
            ("kxrecsoak-" + std::to_string(std::random_device{}()) + ".csv");

        const SoakRun without = RunSoak(dir, nullptr);
        const SoakRun with = RunSoak(dir, &recordPath);
        std::error_code ec;
        const auto recordBytes = fs::file_size(recordPath, ec);
        if (!without.ok || !with.ok || ec) state.SkipWithError("a soak run lost chips or lines");

        const double ratio = with.cpuSeconds / std::max(1e-9, without.cpuSeconds);
        state.SetIterationTime(with.wallSeconds);
        state.counters["cpu_s_without"] = without.cpuSeconds;
        state.counters["cpu_s_with_record"] = with.cpuSeconds;
        state.counters["cpu_ratio"] = ratio;
        state.counters["wall_ratio"] = with.wallSeconds / std::max(1e-9, without.wallSeconds);
        std::printf(
            "record soak: %llu chips; CPU %.2f s without the record, %.2f s with it: ratio %.3f "
            "(goal under 1.05)%s; wall %.2f s and %.2f s; record %.1f MB in %s\n",
            static_cast<unsigned long long>(with.chips), without.cpuSeconds, with.cpuSeconds, ratio,
            ratio < 1.05 ? "" : " ABOVE THE GOAL", without.wallSeconds, with.wallSeconds,
            static_cast<double>(recordBytes) / 1048576.0, recordPath.parent_path().c_str());
        fs::remove(recordPath, ec);
        fs::remove_all(dir, ec);
    }
}
BENCHMARK(BM_RecordSoak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
