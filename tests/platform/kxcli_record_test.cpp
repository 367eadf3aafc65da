// kxcli's production record in-process: eight simulated units through automatic programming
// and off-line production, with the record compared line by line with what the core told, a
// record that cannot be written, and the stats read back from a run with a known mix of chips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <variant>

#include "CliHost.h"
#include "CommandRunner.h"
#include "Console.h"
#include "SimPump.h"
#include "records/RecordKeeper.h"
#include "records/RecordLine.h"
#include "records/RecordStats.h"
#include "tests/support/SimLink.h"

namespace {

namespace fs = std::filesystem;
using namespace kx::cli;
using kxsim::UnitConfig;

// Wall time stands still; the monotonic clock is the pump's.
class PumpClock : public kx::records::RecordClock {
  public:
    explicit PumpClock(const SimPump& pump) : pump_(pump) {
        wall_.utc = 1797426309;  // 2026-12-16 14:05:09 +01:00
        wall_.local.tm_year = 126;
        wall_.local.tm_mon = 11;
        wall_.local.tm_mday = 16;
        wall_.local.tm_hour = 14;
        wall_.local.tm_min = 5;
        wall_.local.tm_sec = 9;
    }
    kx::records::WallTime Wall() override { return wall_; }
    std::int64_t MonotonicMs() override { return pump_.now; }

  private:
    const SimPump& pump_;
    kx::records::WallTime wall_;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t CountLines(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++n;
    return n;
}

// The fields of one CSV row (without its line end); quoted fields unquoted.
std::vector<std::string> Fields(const std::string& row) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (quoted && c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<std::string> Rows(const std::string& text) {
    std::vector<std::string> rows;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
        rows.push_back(text.substr(from, at - from));
    return rows;
}

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// kxcli's runner on simulated units, with --record going to record.csv in its directory (or
// wherever recordPath says).
struct Station {
    fs::path dir = fs::temp_directory_path() / ("kxcli-record-" + std::to_string(::getpid()));
    SimPump pump;
    Console console;
    CliHost host{console};
    PumpClock clock{pump};
    std::unique_ptr<kxsim::SimBench> bench;
    std::unique_ptr<CommandRunner> runner;
    std::unique_ptr<kx::records::RecordKeeper> record;
    std::vector<std::string> usable;
    // What the core told, with the pump's clock when it told it.
    std::vector<std::pair<std::int64_t, kx::Outcome>> outcomes;
    std::vector<std::string> logLines;

    Station(std::vector<UnitConfig> units, const fs::path& recordPath, bool events = false)
        : console(events) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        bench = std::make_unique<kxsim::SimBench>(static_cast<int>(units.size()), units, &host);
        for (std::size_t i = 1; i <= units.size(); ++i)
            usable.push_back(kxsim::SimBench::DeviceName(static_cast<int>(i)));
        host.listUsablePorts = [this] { return usable; };
        host.listPortsWithoutPermission = [] { return std::vector<std::string>{}; };
        host.sleep = [](int) {};
        pump.bench = bench.get();
        runner = std::make_unique<CommandRunner>(bench->Core(), host, console, pump);
        runner->SetIdentMs(60000);
        record = std::make_unique<kx::records::RecordKeeper>(
            kx::records::RecordTarget::FixedFile(recordPath), clock,
            [this](const std::string& text) { bench->Core().Log().LogLine(text); });
        runner->SetRecord(record.get());
        // The runner's own listeners, watched from outside.
        auto told = host.outcomeListener;
        host.outcomeListener = [this, told](const kx::Outcome& outcome) {
            outcomes.emplace_back(pump.now, outcome);
            told(outcome);
        };
        auto printed = host.logListener;
        host.logListener = [this, printed](const std::string& line, int channel,
                                           std::string_view text) {
            logLines.push_back(line);
            if (onLine) onLine(line);
            printed(line, channel, text);
        };
        bench->Core().FormShow(dir.string(), {});
    }
    ~Station() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::function<void(const std::string&)> onLine;

    int Run(const std::vector<CliCommand>& commands) {
        CliOptions options;
        options.chip = "FU6812L";
        options.file = (dir / "app.hex").string();
        std::ofstream(*options.file) << ":10000000000102030405060708090A0B0C0D0E0F78\n"
                                        ":00000001FF\n";
        const int status = runner->ApplyJobOptions(options);
        if (status != kExitOk) return status;
        return runner->Run(commands);
    }
    // Another image into the core, as the window's "open" would load it.
    bool LoadOtherImage() {
        const fs::path other = dir / "other.hex";
        std::ofstream(other) << ":10000000F0E0D0C0B0A09080706050403020100070\n:00000001FF\n";
        return bench->Core().Image().OpenObjectFile(other.string());
    }
};

// The record line an outcome should give, as fields after the time; empty when it gives none.
std::vector<std::string> ExpectedFields(const kx::Outcome& outcome, std::int64_t at,
                                        std::map<int, std::int64_t>& autoStart,
                                        std::map<int, std::int64_t>& lastFinal) {
    auto job = [](const kx::JobContext& j, std::vector<std::string>& f) {
        f.push_back(j.chip);
        f.push_back(j.imageCrc16 ? kx::records::Hex4(*j.imageCrc16) : "");
    };
    if (const auto* s = std::get_if<kx::OperationStarted>(&outcome)) {
        if (s->command == kx::Command::Auto) autoStart[s->channel] = at;
    } else if (const auto* e = std::get_if<kx::OperationEnded>(&outcome)) {
        if (e->command != kx::Command::Auto) return {};
        const char* result = kx::EndResultWord(e->result);
        const bool coded = e->result == kx::EndResult::Failed && e->code;
        std::vector<std::string> f{
            std::to_string(e->channel),  e->job.port, e->job.unit, "auto", result,
            coded ? Hex2(*e->code) : "", e->message,  "",          ""};
        job(e->job, f);
        f.push_back(std::to_string(at - autoStart.at(e->channel)));
        return f;
    } else if (const auto* r = std::get_if<kx::OfflineReport>(&outcome)) {
        if (r->stage != kx::kFinalReportStage) return {};
        std::vector<std::string> f{std::to_string(r->channel),
                                   r->job.port,
                                   r->job.unit,
                                   "offline",
                                   r->result == kx::kGoodChip ? "ok" : "ng",
                                   Hex2(r->result),
                                   r->message,
                                   std::to_string(r->ok),
                                   std::to_string(r->ng)};
        job(r->job, f);
        const auto last = lastFinal.find(r->channel);
        f.push_back(last == lastFinal.end() ? "" : std::to_string(at - last->second));
        lastFinal[r->channel] = at;
        return f;
    } else if (const auto* cut = std::get_if<kx::OfflineCut>(&outcome)) {
        std::vector<std::string> f{std::to_string(cut->channel),
                                   cut->job.port,
                                   cut->job.unit,
                                   cut->chipBegun ? "offline" : "unit",
                                   kx::EndResultWord(cut->result),
                                   "",
                                   cut->message,
                                   std::to_string(cut->ok),
                                   std::to_string(cut->ng)};
        job(cut->job, f);
        f.push_back("");
        return f;
    }
    return {};
}

// Off-line results of each unit: goods, a verify error, a chip without read protection.
std::vector<UnitConfig> EightUnits() {
    std::vector<UnitConfig> units(8);
    for (std::size_t u = 0; u < units.size(); ++u) {
        units[u].results = {6, 0x31, 6, 0x1E, 6};
        std::rotate(units[u].results.begin(), units[u].results.begin() + long(u % 5),
                    units[u].results.end());
        units[u].chips = 5;
        units[u].ticksPerChip = 3 + static_cast<std::uint32_t>(u);  // cycle times differ
    }
    units[2].chip.present = false;  // automatic programming fails there: no chip
    return units;
}

TEST(KxcliRecord, EveryChipOutcomeOfEightUnitsIsOneLineOnTheDiskBeforeItsLogLine) {
    const fs::path path =
        fs::temp_directory_path() / ("kxcli-record-" + std::to_string(::getpid()) + ".csv");
    fs::remove(path);
    testing::internal::CaptureStdout();
    Station s(EightUnits(), path);
    // Each line that tells a chip outcome is printed only once its record line is on the disk.
    std::size_t chipOutcomes = 0;
    std::size_t linesChecked = 0;
    std::map<int, std::int64_t> autoStart, lastFinal;
    std::vector<std::vector<std::string>> expected;
    std::size_t seen = 0;
    s.onLine = [&](const std::string&) {
        for (; seen < s.outcomes.size(); ++seen) {
            const auto& [at, outcome] = s.outcomes[seen];
            std::vector<std::string> f = ExpectedFields(outcome, at, autoStart, lastFinal);
            if (f.empty()) continue;
            ++chipOutcomes;
            expected.push_back(std::move(f));
        }
        if (chipOutcomes == 0) return;
        EXPECT_EQ(CountLines(ReadAll(path)), chipOutcomes + 1);  // and the header
        ++linesChecked;
    };

    const int status = s.Run({{"auto", {}, {}, {}}, {"offline", {}, 40L, 600.0}});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, kExitFailed);  // the channel without a chip
    s.onLine("");                    // outcomes told after the last line

    const std::vector<std::string> rows = Rows(ReadAll(path));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), kx::records::kRecordHeader);
    ASSERT_EQ(rows.size(), expected.size() + 1);
    EXPECT_EQ(expected.size(), 8u + 40u);
    EXPECT_GT(linesChecked, 0u);
    std::map<std::string, int> operations;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(rows[i + 1]);
        std::vector<std::string> fields = Fields(rows[i + 1]);
        ASSERT_EQ(fields.size(), 18u);
        // No serial numbering, and this station names no job, station, lot or operator.
        EXPECT_EQ(std::vector<std::string>(fields.begin() + 13, fields.end()),
                  std::vector<std::string>(5, ""));
        fields.resize(13);
        EXPECT_EQ(fields.front(), "2026-12-16T14:05:09+01:00");
        fields.erase(fields.begin());
        EXPECT_EQ(fields, expected[i]);
        ++operations[fields[3]];
    }
    EXPECT_EQ(operations["auto"], 8);
    EXPECT_EQ(operations["offline"], 40);
    // Spot checks that do not lean on the outcomes: the channel without a chip, the names.
    const auto noChip = std::find_if(rows.begin() + 1, rows.end(), [](const std::string& row) {
        const std::vector<std::string> f = Fields(row);
        return f[1] == "3" && f[4] == "auto";
    });
    ASSERT_NE(noChip, rows.end());
    EXPECT_EQ(Fields(*noChip)[5] + "," + Fields(*noChip)[6], "failed,0x0B");
    EXPECT_EQ(Fields(rows[1])[3], "Korvex200QTS");
}

TEST(KxcliRecord, RecordThatCannotBeWrittenCostsOneLogLineAndProductionGoesOn) {
    const fs::path blocker =
        fs::temp_directory_path() / ("kxcli-record-file-" + std::to_string(::getpid()));
    std::ofstream(blocker) << "a file, not a folder\n";
    std::vector<UnitConfig> units(2);
    for (UnitConfig& u : units) {
        u.results = {6, 0x31};
        u.chips = 3;
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Station s(units, blocker / "record.csv", true);
    const int status = s.Run({{"offline", {}, 6L, 600.0}});
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    fs::remove(blocker);
    // Production went on, but its record is lost: no success.
    EXPECT_EQ(status, kExitBadInput);
    const std::string said = "kxcli: Cannot write the production record \"";
    EXPECT_EQ(err.find(said), err.rfind(said)) << "said once: " << err;
    EXPECT_NE(err.find(said), std::string::npos) << err;
    std::size_t errorEvents = 0;
    for (std::size_t at = 0; (at = out.find("{\"event\": \"error\"", at)) != std::string::npos;
         ++at)
        ++errorEvents;
    EXPECT_EQ(errorEvents, 1u) << out;
    EXPECT_NE(out.find("\"text\": \"Cannot write the production record"), std::string::npos);
    EXPECT_EQ(s.bench->Core().Channel(1).OkCount() + s.bench->Core().Channel(1).NgCount(), 3u);
    EXPECT_EQ(s.bench->Core().Channel(2).OkCount() + s.bench->Core().Channel(2).NgCount(), 3u);
    std::vector<std::size_t> errors;
    for (std::size_t i = 0; i < s.logLines.size(); ++i)
        if (s.logLines[i].find("Cannot write the production record \"") != std::string::npos)
            errors.push_back(i);
    ASSERT_EQ(errors.size(), 1u);
    // It follows the line of the first chip, so that line stays next to what tells it.
    ASSERT_GT(errors[0], 0u);
    EXPECT_NE(s.logLines[errors[0] - 1].find("Progrmming Completed"), std::string::npos)
        << s.logLines[errors[0] - 1];
    EXPECT_TRUE(s.logLines[errors[0]].starts_with("> "));
}

// A record file deleted during the run is made again with its header, the log says so once,
// and every later chip is in it; the run still succeeds.
TEST(KxcliRecord, RecordDeletedDuringTheRunIsMadeAgain) {
    const fs::path path =
        fs::temp_directory_path() / ("kxcli-record-gone-" + std::to_string(::getpid()) + ".csv");
    fs::remove(path);
    std::vector<UnitConfig> units(2);
    for (UnitConfig& u : units) u.chips = 4;
    testing::internal::CaptureStdout();
    Station s(units, path);
    std::size_t finals = 0;
    s.onLine = [&](const std::string& line) {
        if (line.find("Progrmming Completed") != std::string::npos && ++finals == 3)
            fs::remove(path);
    };
    const int status = s.Run({{"offline", {}, 8L, 600.0}});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, kExitOk);
    const std::vector<std::string> rows = Rows(ReadAll(path));
    fs::remove(path);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), kx::records::kRecordHeader);
    EXPECT_EQ(rows.size(), 1u + 8u - 3u) << "the chips after the deletion";
    const auto told = std::count_if(s.logLines.begin(), s.logLines.end(), [](const auto& line) {
        return line.find(
                   "\" is no longer the file that was open (deleted or replaced); it is "
                   "made again with its header.") != std::string::npos;
    });
    EXPECT_EQ(told, 1);
}

// With the record synced in the background, what kxcli prints after an outcome waits until the
// outcome's line is on the disk; it comes out in the order it was made, none lost.
TEST(KxcliRecord, OutputAfterAnOutcomeWaitsForItsRecordLine) {
    Console console(false);
    testing::internal::CaptureStdout();
    console.Line("before");
    console.HoldUntil(2);  // a record line written, two in all
    console.Line("outcome 2");
    console.Release(1);
    console.Line("later");
    const std::string held = testing::internal::GetCapturedStdout();
    EXPECT_EQ(held, "before\n");

    testing::internal::CaptureStdout();
    console.HoldUntil(3);
    console.Line("outcome 3");
    console.Release(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "outcome 2\nlater\n");
    testing::internal::CaptureStdout();
    console.Release(3);
    console.Line("after");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "outcome 3\nafter\n");
}

// image_crc16 is the CRC of the image the channel's unit was given in this run, by a download
// or by automatic programming; not the image loaded now, and empty for a unit given none.
TEST(KxcliRecord, ImageCrcIsTheImageTheUnitWasGiven) {
    struct Case {
        const char* what;
        const char* give;  // the command that gives the image, or nullptr
        bool loadOther;    // another image loaded before the off-line production
    };
    const Case cases[] = {
        {"never given in this run", nullptr, false},
        {"never given, another image loaded", nullptr, true},
        {"given by a download, another image loaded since", "download", true},
        {"given by automatic programming, another image loaded since", "auto", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path =
            fs::temp_directory_path() / ("kxcli-record-crc-" + std::to_string(::getpid()) + ".csv");
        fs::remove(path);
        std::vector<UnitConfig> units(2);
        for (UnitConfig& u : units) u.chips = 2;
        testing::internal::CaptureStdout();
        Station s(units, path);
        std::vector<CliCommand> first;
        if (c.give) first.push_back({c.give, {}, {}, {}});
        ASSERT_EQ(s.Run(first), kExitOk);
        const std::string given = kx::records::Hex4(s.bench->Core().Job().Settings().FlashCrc);
        if (c.loadOther) {
            ASSERT_TRUE(s.LoadOtherImage());
            ASSERT_NE(kx::records::Hex4(s.bench->Core().Job().Settings().FlashCrc), given);
        }
        s.runner->Run({{"offline", {}, 4L, 600.0}});
        testing::internal::GetCapturedStdout();
        const std::vector<std::string> rows = Rows(ReadAll(path));
        fs::remove(path);
        std::size_t offline = 0;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i]);
            const std::vector<std::string> f = Fields(rows[i]);
            ASSERT_EQ(f.size(), 18u);
            EXPECT_EQ(f[11], c.give ? given : "");
            offline += f[4] == "offline";
        }
        // A download ends with the start request: its units may report chips before the
        // off-line start already.
        EXPECT_GE(offline, 4u);
    }
}

TEST(KxcliRecord, StatsAgreeWithTheRecordOfAKnownMix) {
    const fs::path path =
        fs::temp_directory_path() / ("kxcli-stats-" + std::to_string(::getpid()) + ".csv");
    fs::remove(path);
    std::vector<UnitConfig> units(3);
    units[0].results = {6, 6, 0x31, 6};  // 3 good, 1 bad
    units[1].results = {0x1E, 6};        // 1 good, 1 bad
    units[2].results = {6};              // 1 good
    for (std::size_t u = 0; u < units.size(); ++u) units[u].ticksPerChip = 5;
    units[1].chip.present = false;  // its automatic programming fails
    {
        testing::internal::CaptureStdout();
        Station s(units, path);
        s.Run({{"auto", {}, {}, {}}, {"offline", {}, 7L, 600.0}});
        testing::internal::GetCapturedStdout();
    }
    kx::records::RecordStats stats;
    kx::records::AddRecordFile(path.string(), stats);
    fs::remove(path);
    EXPECT_TRUE(stats.problems.empty());
    struct Expect {
        int channel;
        std::uint64_t chips, ok, ng;
        std::map<std::string, std::uint64_t> codes;
    };
    const Expect expected[] = {
        {1, 5, 4, 1, {{"0x31", 1}}},
        {2, 3, 1, 2, {{"0x0B", 1}, {"0x1E", 1}}},
        {3, 2, 2, 0, {}},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.channel);
        const kx::records::StatsGroup& g = stats.sockets.at({"", e.channel});
        EXPECT_EQ(g.chips, e.chips);
        EXPECT_EQ(g.ok, e.ok);
        EXPECT_EQ(g.ng, e.ng);
        EXPECT_EQ(g.ngCodes, e.codes);
    }
    EXPECT_EQ(stats.total.chips, 10u);
    EXPECT_EQ(stats.total.ok, 7u);
    // Every chip but a channel's first off-line one and a lost auto start carries a time;
    // the units take five ticks, 50 ms, per off-line chip.
    const kx::records::StatsGroup& first = stats.sockets.at({"", 1});
    ASSERT_TRUE(first.MedianCycleMs());
    EXPECT_GT(*first.MedianCycleMs(), 0.0);
}

}  // namespace

namespace {

// A socket that goes bad: NG chips in a row on one channel give one log line just after the
// chip's own line, an alarm event, and a run that does not end as a success; the next good
// chip clears it, and --alarm-ng 0 turns it off.
TEST(KxcliAlarm, NgInARowOnOneChannelRaisesTheSocketAlarm) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> results;  // of the unit on channel 1, in order
        int alarmNg;
        int alarms;
        int status;
    };
    const Case cases[] = {
        {"three NG in a row", {6, 0x31, 0x31, 0x31, 6}, 3, 1, kExitFailed},
        {"raised once however long the run", {0x31, 0x31, 0x31, 0x31, 0x31}, 3, 1, kExitFailed},
        {"a good chip between ends the run", {0x31, 0x31, 6, 0x31, 0x31}, 3, 0, kExitOk},
        {"cleared and raised again", {0x31, 0x31, 6, 0x31, 0x31}, 2, 2, kExitFailed},
        {"turned off", {0x31, 0x31, 0x31, 0x31, 0x31}, 0, 0, kExitOk},
    };
    const fs::path path =
        fs::temp_directory_path() / ("kxcli-alarm-" + std::to_string(::getpid()) + ".csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        std::vector<UnitConfig> units(1);
        units[0].results = c.results;
        testing::internal::CaptureStdout();
        Station s(units, path, true);
        s.runner->SetAlarmNg(c.alarmNg);
        const int status = s.Run({{"offline", {}, 5L, 600.0}});
        const std::string events = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status);
        int lines = 0;
        for (std::size_t i = 0; i < s.logLines.size(); ++i) {
            if (s.logLines[i].find("check socket") == std::string::npos) continue;
            ++lines;
            EXPECT_TRUE(s.logLines[i].ends_with("Channel 1: check socket (" +
                                                std::to_string(c.alarmNg) + " NG in a row)"))
                << s.logLines[i];
            ASSERT_GT(i, 0u);
            EXPECT_NE(s.logLines[i - 1].find("Error"), std::string::npos)
                << "right after the chip that raised it: " << s.logLines[i - 1];
        }
        EXPECT_EQ(lines, c.alarms);
        int told = 0;
        for (std::size_t at = 0;
             (at = events.find("\"event\": \"alarm\"", at)) != std::string::npos; ++at)
            ++told;
        EXPECT_EQ(told, c.alarms) << events;
        EXPECT_EQ(s.runner->Alarm().RaisedCount(), static_cast<std::uint64_t>(c.alarms));
    }
    fs::remove(path);
}

}  // namespace
