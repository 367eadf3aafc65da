// What the production record costs: the production soak's eight in-process units, 10,000 chips
// each, run twice in the same process, once without a record and once with every final report
// written to a record file (one write and one fdatasync per line). Prints the user and system
// CPU time of both runs, their ratio (goal: under 1.05) and the added CPU per record line, and
// beside it what a bare write + fdatasync of a line costs on the same disk in the same run: the
// floor no record that keeps its crash promise can go below. Wall times are printed too.
//
// fdatasync is the dominant cost on a real disk. Most of it is waiting (the wall time shows
// it), but a journalling file system also spends system CPU on every sync of a file that grew.
// KX_RECORD_DIR chooses the folder of the record file (default: the temporary folder, which may
// be a RAM file system where a flush costs next to nothing); point it at the production line's
// disk to measure there. The split between user and system time is the kernel's estimate,
// sampled at its timer tick; on a virtual machine part of a sync's cost can land in user time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "records/RecordKeeper.h"
#include "tests/support/SimLink.h"

namespace {

namespace fs = std::filesystem;

constexpr int kUnits = 8;
constexpr std::uint32_t kChipsPerUnit = 10000;

struct Cpu {
    double user = 0;
    double system = 0;
    double wall = 0;  // seconds on the steady clock, beside the CPU
    double Total() const { return user + system; }
};

Cpu CpuNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

Cpu CpuSince(const Cpu& start) {
    const Cpu now = CpuNow();
    return {now.user - start.user, now.system - start.system, 0};
}

// A record line's worth of bytes appended with one write and one fdatasync, lines times, to a
// fresh file in dir: the disk's own price of the crash promise. Negative when it cannot run.
Cpu BareSyncCost(const fs::path& dir, int lines) {
    const fs::path path = dir / ("kxrecsync-" + std::to_string(std::random_device{}()) + ".csv");
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return {-1, -1, -1};
    const std::string line =
        "2026-12-16T14:05:09+01:00,1,SIM1,,offline,ok,0x06,Progrmming Completed : Successed !,"
        "1,0,,,3\r\n";
    const Cpu start = CpuNow();
    const auto wallStart = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; ++i) {
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            ::fdatasync(fd) != 0)
            break;
    }
    Cpu cost = CpuSince(start);
    cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    ::close(fd);
    std::error_code ec;
    fs::remove(path, ec);
    return cost;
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
    void OnLogLine(const std::string& line, int, std::string_view) override {
        if (line.find("Cannot write the production record") != std::string::npos)
            errors.push_back(line);
        if (record) record->AfterLogLine();
    }

    std::tm now{};
    std::vector<std::string> errors;
};

struct SoakRun {
    Cpu cpu;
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
            [&core](const std::string& text) { core.Log().LogLine(text); });
    }
    core.FormShow(dir.string(), {});
    core.Timer2Timer();
    bench->Pump();

    SoakRun run;
    const Cpu cpuStart = CpuNow();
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
    run.cpu = CpuSince(cpuStart);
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

        constexpr int kBareLines = 5000;
        const Cpu bare = BareSyncCost(recordPath.parent_path(), kBareLines);

        const double ratio = with.cpu.Total() / std::max(1e-9, without.cpu.Total());
        const double lines = static_cast<double>(std::max<std::uint64_t>(1, with.chips));
        const double chipUs = without.cpu.Total() / lines * 1e6;
        const double lineUs = (with.cpu.Total() - without.cpu.Total()) / lines * 1e6;
        const double bareUs = bare.Total() / kBareLines * 1e6;
        state.SetIterationTime(with.wallSeconds);
        state.counters["cpu_s_without"] = without.cpu.Total();
        state.counters["cpu_s_with_record"] = with.cpu.Total();
        state.counters["cpu_ratio"] = ratio;
        state.counters["wall_ratio"] = with.wallSeconds / std::max(1e-9, without.wallSeconds);
        state.counters["record_us_per_line"] = lineUs;
        state.counters["sync_us_per_line"] = bareUs;
        std::printf(
            "record soak: %llu chips, record %.1f MB in %s\n"
            "  without the record: CPU %.2f s (user %.2f s, system %.2f s), wall %.2f s\n"
            "  with the record:    CPU %.2f s (user %.2f s, system %.2f s), wall %.2f s\n"
            "  CPU ratio %.3f (goal under 1.05)%s\n"
            "  per chip: %.1f us of CPU without the record; the record adds %.1f us per line\n"
            "  a bare write + fdatasync of a line on this disk: %.1f us of CPU (user %.1f, system "
            "%.1f), %.0f us of wall time\n",
            static_cast<unsigned long long>(with.chips),
            static_cast<double>(recordBytes) / 1048576.0, recordPath.parent_path().c_str(),
            without.cpu.Total(), without.cpu.user, without.cpu.system, without.wallSeconds,
            with.cpu.Total(), with.cpu.user, with.cpu.system, with.wallSeconds, ratio,
            ratio < 1.05 ? "" : " ABOVE THE GOAL", chipUs, lineUs, bareUs,
            bare.user / kBareLines * 1e6, bare.system / kBareLines * 1e6,
            bare.wall / kBareLines * 1e6);
        if (ratio >= 1.05 && bareUs >= 0.05 * chipUs) {
            std::printf(
                "  the goal cannot be met on this disk: the data sync alone, which is the crash "
                "promise, costs %.0f %% of a chip's CPU\n",
                bareUs / chipUs * 100.0);
        }
        fs::remove(recordPath, ec);
        fs::remove_all(dir, ec);
    }
}
BENCHMARK(BM_RecordSoak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
