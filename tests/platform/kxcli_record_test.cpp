// kxcli's production record in-process: eight simulated units through automatic programming
// and off-line production, with the record compared line by line with what the core told, a
// record that cannot be written, and the stats read back from a run with a known mix of chips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <variant>

#include "CliHost.h"
#include "CliStation.h"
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
struct Station : CliStation {
    PumpClock clock{pump};
    std::unique_ptr<kx::records::RecordKeeper> record;
    // What the core told, with the pump's clock when it told it.
    std::vector<std::pair<std::int64_t, kx::Outcome>> outcomes;
    std::vector<std::string> logLines;

    Station(std::vector<UnitConfig> units, const fs::path& recordPath, bool events = false)
        : CliStation("kxcli-record", std::move(units), events, false) {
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
        Show();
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
    // A run with the whole of options, as kxcli's main runs it; the record's lines name the job
    // and each chip's serial number as kxcli's do.
    int RunOptions(const CliOptions& options) {
        record->SetJobSource([this, options](int channel) {
            return RecordJobInfo(bench->Core(), options, *runner, channel);
        });
        const int status = runner->ApplyJobOptions(options);
        if (status != kExitOk) return status;
        return runner->Run(options.commands);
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

// ---- serial numbers kept with the project ----

// A project with serial numbering on (first number 1000, step 3), its record and its state
// file, in a folder that outlives the stations that run it.
struct SerialJob {
    fs::path dir = fs::temp_directory_path() / ("kxcli-serial-" + std::to_string(::getpid()));
    fs::path project = dir / "motor.pkb";
    fs::path state = dir / "motor.pkb.serial";
    fs::path record = dir / "record.csv";

    explicit SerialJob(const std::string& step = "3") {
        fs::remove_all(dir);
        fs::create_directories(dir);
        CliOptions options;
        options.chip = "FU6812L";
        options.file = (dir / "app.hex").string();
        std::ofstream(*options.file) << ":10000000000102030405060708090A0B0C0D0E0F78\n"
                                        ":00000001FF\n";
        options.sets = {{"serial.enabled", "1"}, {"serial.start", "1000"}, {"serial.step", step}};
        options.commands = {{"save-project", project.string(), {}, {}}};
        testing::internal::CaptureStdout();
        Station s({UnitConfig{}}, record);
        EXPECT_EQ(s.RunOptions(options), kExitOk);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(fs::exists(project));
    }
    ~SerialJob() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    CliOptions Options(std::vector<CliCommand> commands = {{"download", {}, {}, {}},
                                                           {"auto", {}, {}, {}}}) const {
        CliOptions options;
        options.project = project.string();
        options.record = record.string();
        options.commands = std::move(commands);
        return options;
    }
    std::string State() const { return fs::exists(state) ? ReadAll(state) : "(none)"; }
    // A run of options on the units, with what it printed on stderr (stdout is dropped).
    struct Ran {
        std::unique_ptr<Station> station;
        int status = -1;
        std::string err;
    };
    Ran Run(std::vector<UnitConfig> units, const CliOptions& options) const {
        Ran ran;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ran.station = std::make_unique<Station>(std::move(units), record);
        ran.status = ran.station->RunOptions(options);
        ran.err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        return ran;
    }
    // channel -> the serial column of the record's auto lines, in file order.
    std::vector<std::pair<std::string, std::string>> AutoSerials() const {
        std::vector<std::pair<std::string, std::string>> serials;
        if (!fs::exists(record)) return serials;
        for (const std::string& row : Rows(ReadAll(record))) {
            const std::vector<std::string> f = Fields(row);
            if (f.size() == 18 && f[4] == "auto") serials.emplace_back(f[1] + " " + f[5], f[13]);
        }
        return serials;
    }
};

// Run after run on three units: each unit is sent a number of its own, the record names it, and
// the state moves past the highest number of a good chip, so a failed chip's number comes back
// only when no higher one was used.
TEST(KxcliSerialNumbers, EachChipItsOwnNumberAndOnlyGoodChipsUseOne) {
    SerialJob job;
    struct Run {
        int badChannel;  // its chip is missing: automatic programming fails there; 0: none
        std::vector<std::uint32_t> sent;  // SnValue of the settings block each unit got
        int status;
        std::string state;
    };
    const Run runs[] = {
        {2, {1000, 1003, 1006}, kExitFailed, "1009\n"},  // 1003 is a gap
        {0, {1009, 1012, 1015}, kExitOk, "1018\n"},      // a restart goes on
        {3, {1018, 1021, 1024}, kExitFailed, "1024\n"},  // the highest failed: 1024 again
        {0, {1024, 1027, 1030}, kExitOk, "1033\n"},
    };
    std::vector<std::pair<std::string, std::string>> recorded;
    for (std::size_t r = 0; r < std::size(runs); ++r) {
        const Run& run = runs[r];
        SCOPED_TRACE(r);
        std::vector<UnitConfig> units(3);
        // No chip of their own between the download and automatic programming.
        for (UnitConfig& unit : units) unit.ticksPerChip = 1000000;
        if (run.badChannel != 0)
            units[static_cast<std::size_t>(run.badChannel - 1)].chip.present = false;
        const SerialJob::Ran ran = job.Run(units, job.Options());
        Station& s = *ran.station;
        const int status = ran.status;
        EXPECT_EQ(status, run.status) << ran.err;
        for (int u = 1; u <= 3; ++u) {
            ASSERT_TRUE(s.bench->Unit(u).Settings()) << u;
            EXPECT_EQ(s.bench->Unit(u).Settings()->SnValue(),
                      run.sent[static_cast<std::size_t>(u - 1)]);
            EXPECT_EQ(s.runner->SerialOf(u), run.sent[static_cast<std::size_t>(u - 1)]);
            const std::string result = u == run.badChannel ? "failed" : "ok";
            recorded.emplace_back(std::to_string(u) + " " + result,
                                  std::to_string(run.sent[static_cast<std::size_t>(u - 1)]));
        }
        // The summary names each channel's number.
        const fs::path summaryPath = job.dir / "summary.json";
        ASSERT_TRUE(s.runner->WriteSummary(summaryPath.string(), status));
        const QJsonObject summary =
            QJsonDocument::fromJson(QByteArray::fromStdString(ReadAll(summaryPath))).object();
        ASSERT_EQ(summary["channels"].toArray().size(), 3);
        for (const QJsonValue& channel : summary["channels"].toArray()) {
            const int c = channel.toObject()["channel"].toInt();
            EXPECT_EQ(channel.toObject()["serial"].toInteger(),
                      run.sent[static_cast<std::size_t>(c - 1)]);
        }
        EXPECT_EQ(job.State(), run.state);
    }
    EXPECT_EQ(job.AutoSerials(), recorded);
}

// A unit given its number by the download may program a chip on its own before automatic
// programming comes: its first good chip uses the number, a second one counts on into the next
// channel's numbers, which fails the run.
TEST(KxcliSerialNumbers, ChipsAUnitProgramsOnItsOwnUseItsNumber) {
    struct Case {
        const char* name;
        std::uint32_t offlineChips;  // good chips unit 1 programs on its own after the download
        int status;
        std::string state;
        bool countedOn;  // stderr says unit 1 counted into other channels' numbers
    };
    const Case cases[] = {
        {"none", 0, kExitFailed, "1003\n", false},  // 1003 failed: handed out again
        {"one", 1, kExitFailed, "1003\n", false},   // the same number as the failed chip's
        {"two", 2, kExitFailed, "1006\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialJob job;
        std::vector<UnitConfig> units(2);
        units[0].ticksPerChip = c.offlineChips == 0 ? 1000000 : 0;
        units[0].chips = std::max<std::uint32_t>(c.offlineChips, 1);
        units[1].ticksPerChip = 1000000;
        units[1].chip.present = false;  // automatic programming fails on channel 2
        const SerialJob::Ran ran = job.Run(units, job.Options());
        const std::string& err = ran.err;
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.station->bench->Unit(1).ChipsGood(), c.offlineChips);
        EXPECT_EQ(job.State(), c.state);
        EXPECT_EQ(err.find("channel 1: its unit programmed more than one good chip on its own "
                           "after the download") != std::string::npos,
                  c.countedOn)
            << err;
    }
}

// Without a project nothing is kept: every unit is sent the settings' number, as the window
// sends it, and stderr says so.
TEST(KxcliSerialNumbers, WithoutAProjectEveryUnitIsSentTheSettingsNumber) {
    SerialJob job;
    CliOptions options;
    options.chip = "FU6812L";
    options.file = (job.dir / "app.hex").string();
    options.sets = {{"serial.enabled", "1"}, {"serial.start", "77"}};
    options.commands = {{"download", {}, {}, {}}, {"auto", {}, {}, {}}};
    const SerialJob::Ran ran = job.Run(std::vector<UnitConfig>(2), options);
    Station& s = *ran.station;
    const std::string& err = ran.err;
    EXPECT_EQ(ran.status, kExitOk) << err;
    EXPECT_NE(err.find("serial numbers are not kept between runs without --project: every unit "
                       "is sent serial number 77"),
              std::string::npos)
        << err;
    for (int u = 1; u <= 2; ++u) EXPECT_EQ(s.bench->Unit(u).Settings()->SnValue(), 77u);
    EXPECT_FALSE(s.runner->KeepsSerialNumbers());
    EXPECT_EQ(job.State(), "(none)");
    const auto serials = job.AutoSerials();
    ASSERT_EQ(serials.size(), 2u);
    for (const auto& [channel, serial] : serials) EXPECT_EQ(serial, "77") << channel;
}

// What would give a number twice, or a number nobody can tell, is refused before any unit is
// touched: status 2, the reason on stderr, the state file as it was.
TEST(KxcliSerialNumbers, RefusesWhatWouldGiveANumberTwice) {
    const std::string header(kx::records::kRecordHeader);
    auto line = [](const std::string& result, const std::string& serial, const std::string& job) {
        return "2026-12-16T14:07:40+01:00,2,/dev/ttyUSB1,Korvex200QTS,auto," + result +
               ",,x,,,FU6812L,0xD41A,4187," + serial + "," + job + ",line-2,,\r\n";
    };
    struct Case {
        const char* name;
        std::optional<std::string> state;   // the state file's content; nullopt: none
        std::optional<std::string> record;  // the record's content; nullopt: none
        std::vector<std::string> commands;
        std::string step = "3";
        std::string says;  // on stderr; empty: the run goes on
    };
    const Case cases[] = {
        {"state not a number", "10x9\n", {}, {"download", "auto"}, "3", "motor.pkb.serial: not"},
        {"state empty", "", {}, {"download", "auto"}, "3", "motor.pkb.serial: not"},
        {"state two lines", "1009\n1012\n", {}, {"download", "auto"}, "3", "motor.pkb.serial: not"},
        {"state past the end",
         "4294967297\n",
         {},
         {"download", "auto"},
         "3",
         "motor.pkb.serial: not"},
        {"state signed", "-5\n", {}, {"download", "auto"}, "3", "motor.pkb.serial: not"},
        {"step 0", {}, {}, {"download", "auto"}, "0", "serial.step is 0"},
        {"numbers past 0xFFFFFFFF",
         "4294967290\n",
         {},
         {"download", "auto"},
         "3",
         "would pass 0xFFFFFFFF (next 4294967290, step 3, 4 channels)"},
        {"numbers used up", "4294967296\n", {}, {"download", "auto"}, "3", "would pass 0xFFFFFFFF"},
        {"good chip of the job had 1012",
         "1009\n",
         header + "\r\n" + line("ok", "1000", "motor.pkb") + line("ok", "1012", "motor.pkb"),
         {"download", "auto"},
         "3",
         "serial number 1012 of motor.pkb was given to a good chip before: RECORD:3: "
         "2026-12-16T14:07:40+01:00,2,/dev/ttyUSB1,Korvex200QTS,auto,ok,,x,,,FU6812L,0xD41A,"
         "4187,1012,motor.pkb,line-2,,"},
        {"no state, the settings' first number in the record",
         {},
         header + "\r\n" + line("ok", "1000", "motor.pkb"),
         {"download", "auto"},
         "3",
         "serial number 1000 of motor.pkb"},
        {"a failed chip's number comes back",
         "1009\n",
         header + "\r\n" + line("failed", "1009", "motor.pkb"),
         {"download", "auto"},
         "3",
         ""},
        {"another job's number",
         "1009\n",
         header + "\r\n" + line("ok", "1009", "other.pkb"),
         {"download", "auto"},
         "3",
         ""},
        {"not a number of this run",
         "1009\n",
         header + "\r\n" + line("ok", "1010", "motor.pkb") + line("ok", "1033", "motor.pkb"),
         {"download", "auto"},
         "3",
         ""},
        {"an older record has no serials",
         "1009\n",
         std::string(kx::records::kBasicRecordHeader) + "\r\n",
         {"download", "auto"},
         "3",
         ""},
        {"auto without download",
         {},
         {},
         {"auto"},
         "3",
         "only download sends the units their serial numbers: run download before auto"},
        {"program without download",
         {},
         {},
         {"search", "program"},
         "3",
         "run download before program"},
        {"two chips a run", {}, {}, {"download", "auto", "program"}, "3", "one chip per unit"},
        {"offline beside auto",
         {},
         {},
         {"download", "auto", "offline"},
         "3",
         "offline lets each unit count its own serial numbers"},
        {"search between download and auto",
         {},
         {},
         {"download", "search", "auto"},
         "3",
         "search between download and auto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialJob job(c.step);
        if (c.state) std::ofstream(job.state, std::ios::binary) << *c.state;
        if (c.record) std::ofstream(job.record, std::ios::binary) << *c.record;
        std::vector<CliCommand> commands;
        for (const std::string& name : c.commands) commands.push_back({name, {}, {}, {}});
        const SerialJob::Ran ran = job.Run(std::vector<UnitConfig>(3), job.Options(commands));
        Station& s = *ran.station;
        const int status = ran.status;
        std::string err = ran.err;
        for (std::size_t at; (at = err.find(job.record.string())) != std::string::npos;)
            err.replace(at, job.record.string().size(), "RECORD");
        if (c.says.empty()) {
            EXPECT_EQ(status, kExitOk) << err;
            EXPECT_TRUE(s.runner->KeepsSerialNumbers());
            continue;
        }
        EXPECT_EQ(status, kExitBadInput);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_NE(err.find("nothing was run"), std::string::npos) << err;
        for (int u = 1; u <= 3; ++u) EXPECT_EQ(s.bench->Unit(u).RequestCount(), 0u) << u;
        EXPECT_EQ(job.State(), c.state.value_or("(none)"));
    }
}

// A state file that cannot be written after a good chip fails the run loudly: the next run
// could give the number again.
TEST(KxcliSerialNumbers, AStateThatCannotBeWrittenFailsTheRun) {
    SerialJob job;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Station s(std::vector<UnitConfig>(2), job.record, true);
    const CliOptions options = job.Options();
    s.record->SetJobSource([&s, options](int channel) {
        return RecordJobInfo(s.bench->Core(), options, *s.runner, channel);
    });
    ASSERT_EQ(s.runner->ApplyJobOptions(options), kExitOk);
    // Taken by a folder after the start: the file cannot be replaced.
    fs::create_directories(job.state);
    const int status = s.runner->Run(options.commands);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string events = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, kExitBadInput);
    EXPECT_NE(err.find("Cannot keep the next serial number 1006 in \"" + job.state.string() + "\""),
              std::string::npos)
        << err;
    EXPECT_NE(events.find("\"event\": \"error\", \"t\""), std::string::npos);
    // The chips and their record lines are there all the same.
    EXPECT_EQ(job.AutoSerials(), (std::vector<std::pair<std::string, std::string>>{
                                     {"1 ok", "1000"}, {"2 ok", "1003"}}));
}

// A download that did not reach a unit leaves its number unknown there: no chip is programmed.
TEST(KxcliSerialNumbers, AFailedDownloadStopsTheRunBeforeAnyChip) {
    SerialJob job;
    std::vector<UnitConfig> units(2);
    units[1].faults.push_back(
        {{0, kxsim::RequestKind::Settings, 0}, kxsim::FaultAction::Status, 0x31, 0});
    const SerialJob::Ran ran = job.Run(units, job.Options());
    Station& s = *ran.station;
    const std::string& err = ran.err;
    EXPECT_EQ(ran.status, kExitFailed);
    EXPECT_NE(err.find("channel 2: download did not end ok, so serial number 1003 may not have "
                       "reached its unit; no chip is programmed in this run"),
              std::string::npos)
        << err;
    for (int u = 1; u <= 2; ++u)
        EXPECT_EQ(s.bench->Unit(u).CountOf(kxsim::RequestKind::BlankCheck), 0u) << u;
    EXPECT_EQ(job.State(), "(none)");
    EXPECT_FALSE(fs::exists(job.record));
}

}  // namespace
