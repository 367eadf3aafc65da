#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fakes.h"
#include "records/ProductionRecord.h"
#include "records/RecordStats.h"

namespace fs = std::filesystem;
using kx::records::RecordStats;
using kx::records::StatsGroup;
using kxtest::TempDir;

namespace {

const std::string kHeader =
    "time,channel,port,unit,operation,result,code,message,ok,ng,chip,image_crc16,duration_ms\r\n";
const std::string kT = "2026-12-16T14:05:09+01:00,";

std::string Offline(int channel, const std::string& result, const std::string& code, int ok, int ng,
                    const std::string& duration) {
    return kT + std::to_string(channel) + ",/dev/ttyUSB0,,offline," + result + "," + code +
           ",Progrmming Completed : x," + std::to_string(ok) + "," + std::to_string(ng) +
           ",FU6812L,0xD41A," + duration + "\r\n";
}

std::string Auto(int channel, const std::string& result, const std::string& code,
                 const std::string& duration) {
    return kT + std::to_string(channel) + ",/dev/ttyUSB1,Korvex200QTS,auto," + result + "," + code +
           ",\"a, quoted message\",,,FU6812L,0xD41A," + duration + "\r\n";
}

// Two channels: off-line production on 1, automatic programming on 2.
std::string TwoChannels() {
    return kHeader + Offline(1, "ok", "0x06", 1, 0, "") + Auto(2, "ok", "", "4000") +
           Offline(1, "ok", "0x06", 2, 0, "3000") + Auto(2, "failed", "0x15", "2000") +
           Offline(1, "ng", "0x31", 2, 1, "5000") + Auto(2, "timeout", "", "6000") +
           Auto(2, "failed", "", "1000");
}

}  // namespace

TEST(RecordStats, MedianIsTheMiddleCycleTime) {
    struct Case {
        std::vector<std::int64_t> cycles;
        std::optional<double> median;
        std::optional<double> perHour;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{4000}, 4000.0, 900.0},
        {{3000, 1000, 2000}, 2000.0, 1800.0},
        {{4000, 1000, 3000, 2000}, 2500.0, 1440.0},  // even count: mean of the middle two
        {{5, 5, 100000}, 5.0, 720000.0},             // one slow chip does not move it
        {{0}, 0.0, std::nullopt},
    };
    for (const Case& c : cases) {
        StatsGroup g;
        g.cycleMs = c.cycles;
        EXPECT_EQ(g.MedianCycleMs(), c.median);
        EXPECT_EQ(g.ChipsPerHour(), c.perHour);
    }
}

// Chips cut short are chips not done; a unit gone between chips is no chip.
TEST(RecordStats, CutOffChipsCountAsNotOkAndLostUnitsAsNoChip) {
    RecordStats stats;
    kx::records::AddRecordText(
        kHeader + Offline(1, "ok", "0x06", 1, 0, "") + Offline(1, "interrupted", "", 1, 0, "") +
            Auto(2, "lost", "", "700") + Auto(2, "interrupted", "", "300") + kT +
            "3,/dev/x,,unit,lost,,off-line production stopped (unit went away),0,0,,,\r\n",
        "r.csv", stats);
    EXPECT_TRUE(stats.problems.empty()) << stats.problems.front();
    EXPECT_EQ(stats.total.chips, 4u);
    EXPECT_EQ(stats.total.ok, 1u);
    EXPECT_EQ(stats.total.ng, 3u);
    EXPECT_EQ(stats.total.ngCodes,
              (std::map<std::string, std::uint64_t>{{"interrupted", 2}, {"lost", 1}}));
    EXPECT_EQ(stats.channels.count(3), 0u);
}

TEST(RecordStats, AggregatesPerChannelAndInTotal) {
    RecordStats stats;
    kx::records::AddRecordText(TwoChannels(), "r.csv", stats);
    EXPECT_TRUE(stats.problems.empty());

    const StatsGroup& one = stats.channels.at(1);
    EXPECT_EQ(one.chips, 3u);
    EXPECT_EQ(one.ok, 2u);
    EXPECT_EQ(one.ng, 1u);
    EXPECT_NEAR(*one.YieldPercent(), 66.667, 0.001);
    EXPECT_EQ(one.MedianCycleMs(), 4000.0) << "the first report of a run has no cycle time";
    EXPECT_EQ(one.ngCodes, (std::map<std::string, std::uint64_t>{{"0x31", 1}}));

    const StatsGroup& two = stats.channels.at(2);
    EXPECT_EQ(two.chips, 4u);
    EXPECT_EQ(two.ok, 1u);
    EXPECT_EQ(two.ng, 3u);
    EXPECT_EQ(two.ngCodes,
              (std::map<std::string, std::uint64_t>{{"0x15", 1}, {"timeout", 1}, {"failed", 1}}));
    EXPECT_EQ(two.MedianCycleMs(), 3000.0);

    EXPECT_EQ(stats.total.chips, 7u);
    EXPECT_EQ(stats.total.ok, 3u);
    EXPECT_EQ(stats.total.ng, 4u);
    EXPECT_EQ(stats.total.MedianCycleMs(), 3500.0);
    EXPECT_EQ(stats.TotalChipsPerHour(), 900.0 + 1200.0) << "channels program side by side";

    EXPECT_EQ(kx::records::StatsTable(stats),
              "Channel     Chips       OK       NG    Yield  Median ms  Chips/h  NG codes\n"
              "1               3        2        1   66.7 %       4000      900  0x31: 1\n"
              "2               4        1        3   25.0 %       3000     1200  0x15: 1, "
              "failed: 1, timeout: 1\n"
              "Total           7        3        4   42.9 %       3500     2100  0x15: 1, "
              "0x31: 1, failed: 1, timeout: 1\n");
    EXPECT_EQ(
        kx::records::StatsJson(stats),
        "{\n"
        "  \"files\": [\"r.csv\"],\n"
        "  \"skipped\": 0,\n"
        "  \"channels\": [\n"
        "    {\"channel\": 1, \"chips\": 3, \"ok\": 2, \"ng\": 1, \"yield_percent\": 66.67, "
        "\"ng_codes\": {\"0x31\": 1}, \"median_cycle_ms\": 4000.0, \"chips_per_hour\": 900.0},\n"
        "    {\"channel\": 2, \"chips\": 4, \"ok\": 1, \"ng\": 3, \"yield_percent\": 25.00, "
        "\"ng_codes\": {\"0x15\": 1, \"failed\": 1, \"timeout\": 1}, \"median_cycle_ms\": 3000.0, "
        "\"chips_per_hour\": 1200.0}\n"
        "  ],\n"
        "  \"total\": {\"chips\": 7, \"ok\": 3, \"ng\": 4, \"yield_percent\": 42.86, \"ng_codes\": "
        "{\"0x15\": 1, \"0x31\": 1, \"failed\": 1, \"timeout\": 1}, \"median_cycle_ms\": 3500.0, "
        "\"chips_per_hour\": 2100.0}\n"
        "}\n");
}

TEST(RecordStats, NgCodesListTheMostFrequentFirst) {
    RecordStats stats;
    kx::records::AddRecordText(kHeader + Offline(3, "ng", "0x1E", 0, 1, "") +
                                   Offline(3, "ng", "0x31", 0, 2, "10") +
                                   Offline(3, "ng", "0x31", 0, 3, "10"),
                               "r.csv", stats);
    EXPECT_NE(kx::records::StatsTable(stats).find("0x31: 2, 0x1E: 1\n"), std::string::npos)
        << kx::records::StatsTable(stats);
}

// A line that does not read is named by file and line and left out; the lines around it
// still count.
TEST(RecordStats, MalformedLinesAreReportedWithFileAndLineAndSkipped) {
    const std::string good = Offline(1, "ok", "0x06", 1, 0, "100");
    struct Case {
        std::string lines;  // between the header and a good last line
        std::string problem;
    };
    const Case cases[] = {
        {"a,b,c\r\n", "r.csv:2: has 3 fields, a record line has 13; line skipped"},
        {"\r\n", "r.csv:2: has 1 fields, a record line has 13; line skipped"},
        {Offline(9, "ok", "0x06", 1, 0, ""), "r.csv:2: channel \"9\" is not 1 … 8; line skipped"},
        {"2026-12-16 14:05:09," + good.substr(kT.size()),
         "r.csv:2: time \"2026-12-16 14:05:09\" is not a local ISO 8601 time; line skipped"},
        {Offline(1, "ok", "0x31", 1, 0, ""),
         "r.csv:2: result ok does not go with code 0x31; line skipped"},
        {Offline(1, "ng", "0x06", 1, 0, ""),
         "r.csv:2: result ng does not go with code 0x06; line skipped"},
        {Offline(1, "ng", "", 1, 0, ""), "r.csv:2: offline code \"\" is not 0xNN; line skipped"},
        {Offline(1, "good", "0x06", 1, 0, ""),
         "r.csv:2: offline result \"good\" is not ok, ng, interrupted or lost; line skipped"},
        {Offline(1, "lost", "0x31", 1, 0, ""),
         "r.csv:2: offline lost with code 0x31; line skipped"},
        {kT + "1,/dev/x,,unit,interrupted,,m,1,0,,,\r\n",
         "r.csv:2: unit result \"interrupted\" is not lost; line skipped"},
        {Auto(1, "ok", "0x00", ""), "r.csv:2: auto ok with code 0x00; line skipped"},
        {Auto(1, "timeout", "0x15", ""), "r.csv:2: auto timeout with code 0x15; line skipped"},
        {Auto(1, "gone", "", ""),
         "r.csv:2: auto result \"gone\" is not ok, failed, timeout, interrupted or lost; line "
         "skipped"},
        {Auto(1, "interrupted", "0x15", ""),
         "r.csv:2: auto interrupted with code 0x15; line skipped"},
        {Offline(1, "ok", "0x06", 1, 0, "12a"),
         "r.csv:2: duration_ms \"12a\" is not a number of milliseconds; line skipped"},
        {Offline(1, "ok", "0x06", 1, 0, "-5"),
         "r.csv:2: duration_ms \"-5\" is not a number of milliseconds; line skipped"},
        {kHeader, "r.csv:2: a header line in the middle of the file; line skipped"},
        {kT + "1,/dev/x,,verify,ok,,m,,,,,\r\n",
         "r.csv:2: operation \"verify\" is not offline, auto or unit; line skipped"},
        {kT + "1,/dev/x,,offline,ok,0x06,m,1,0,,0xd41a,\r\n",
         "r.csv:2: image_crc16 \"0xd41a\" is not 0xNNNN; line skipped"},
        {kT + "1,/dev/x,,offline,ok,0x06,say \"hi\",1,0,,,\r\n",
         "r.csv:2: a quote inside a field that does not start with one; line skipped"},
        {kT + "1,/dev/x,,offline,ok,0x06,\"m\"x,1,0,,,\r\n",
         "r.csv:2: text after a closing quote; line skipped"},
        {kT + "1,/dev/x,,offline,ok,0x06,m\r,1,0,,,\r\n",
         "r.csv:2: a carriage return without a line feed; line skipped"},
        // An opening quote that never closes costs its own line only.
        {kT + "1,/dev/x,,offline,ok,0x06,\"m,1,0,,,\r\n",
         "r.csv:2: a quoted field is not closed; line skipped"},
        // A quoted field may hold line ends: the line after it is line 4.
        {Auto(2, "ok", "", "1").replace(Auto(2, "ok", "", "1").find("a, quoted"), 1, "two\r\n") +
             "x\r\n",
         "r.csv:4: has 1 fields, a record line has 13; line skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        RecordStats stats;
        kx::records::AddRecordText(kHeader + c.lines + good, "r.csv", stats);
        ASSERT_EQ(stats.problems.size(), 1u);
        EXPECT_EQ(stats.problems[0], c.problem);
        EXPECT_EQ(stats.channels[1].chips, 1u) << "the good line after it still counts";
    }
}

TEST(RecordStats, WholeFilesThatAreNoRecordAreSkipped) {
    struct Case {
        std::string text;
        std::vector<std::string> problems;
        std::uint64_t chips;
    };
    const std::string line = Offline(1, "ok", "0x06", 1, 0, "");
    const Case cases[] = {
        {"", {}, 0},
        {kHeader, {}, 0},
        {"a,b\r\n" + line, {"r.csv:1: the first line is not the record header; file skipped"}, 0},
        {line, {"r.csv:1: the first line is not the record header; file skipped"}, 0},
        // The last line lost its line end: cut short, never guessed whole.
        {kHeader + line + line.substr(0, line.size() - 2),
         {"r.csv:3: the line has no line end (cut short); line skipped"},
         1},
        {kHeader + line + "2026-12-1",
         {"r.csv:3: the line has no line end (cut short); line skipped"},
         1},
    };
    for (const Case& c : cases) {
        RecordStats stats;
        kx::records::AddRecordText(c.text, "r.csv", stats);
        EXPECT_EQ(stats.problems, c.problems);
        EXPECT_EQ(stats.total.chips, c.chips);
    }
}

// What the record writes, the reader reads: every kind of line, quoted and Chinese texts.
TEST(RecordStats, ReadsWhatTheRecordWrites) {
    struct Clock : kx::records::RecordClock {
        kx::records::WallTime Wall() override {
            kx::records::WallTime t;
            t.local.tm_year = 70;
            t.local.tm_mday = 1;
            return t;
        }
        std::int64_t MonotonicMs() override { return ms += 250; }
        std::int64_t ms = 0;
    } clock;
    TempDir dir;
    const fs::path path = dir.path() / "r.csv";
    kx::records::ProductionRecord record(kx::records::RecordTarget::FixedFile(path), clock);
    const kx::JobContext job{"/dev/a,b", "Unit \"1\"", "FU6812L", 0x0E70};
    for (int chip = 0; chip < 3; ++chip) {
        kx::OfflineReport r;
        r.channel = 4;
        r.stage = 0xF0;
        r.result = chip == 1 ? 0x1E : 6;
        r.good = chip != 1;
        r.message = chip == 1 ? "Progrmming Completed : Error：芯片未设定读保护！" : "ok\r\nok";
        r.job = job;
        EXPECT_EQ(record.OnOutcome(r), std::nullopt);
    }
    EXPECT_EQ(record.OnOutcome(kx::OperationStarted{8, kx::Command::Auto}), std::nullopt);
    kx::OperationEnded e{8, kx::Command::Auto, kx::EndResult::PortLost, std::nullopt, "", job, {}};
    EXPECT_EQ(record.OnOutcome(e), std::nullopt);

    std::ostringstream out;
    std::ostringstream err;
    const fs::path json = dir.path() / "s.json";
    EXPECT_EQ(kx::records::RunStats({path.string()}, json.string(), out, err), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_NE(out.str().find("4               3        2        1   66.7 %        250    "
                             "14400  0x1E: 1"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("8               1        0        1    0.0 %        250    "
                             "14400  lost: 1"),
              std::string::npos)
        << out.str();
    std::ifstream in(json);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"total\": {\"chips\": 4, \"ok\": 2, \"ng\": 2"), std::string::npos)
        << text.str();
}

TEST(RecordStats, RunStatsStatusNamesWhatCouldNotBeRead) {
    TempDir dir;
    const fs::path good = dir.path() / "good.csv";
    const fs::path bad = dir.path() / "bad.csv";
    std::ofstream(good, std::ios::binary) << kHeader << Offline(1, "ok", "0x06", 1, 0, "");
    std::ofstream(bad, std::ios::binary) << kHeader << "x\r\n"
                                         << Offline(2, "ok", "0x06", 1, 0, "");
    struct Case {
        std::vector<std::string> files;
        std::optional<std::string> json;
        int status;
        std::string err;
        std::uint64_t chips;
    };
    const std::string missing = (dir.path() / "missing.csv").string();
    const Case cases[] = {
        {{good.string()}, std::nullopt, 0, "", 1},
        {{good.string(), bad.string()},
         std::nullopt,
         2,
         bad.string() + ":2: has 1 fields, a record line has 13; line skipped\n",
         2},
        {{missing, good.string()}, std::nullopt, 2, missing + ": no such file\n", 1},
        {{dir.str()}, std::nullopt, 2, dir.str() + ": not a file\n", 0},
        {{good.string()},
         (dir.path() / "no" / "s.json").string(),
         2,
         "stats: cannot write " + (dir.path() / "no" / "s.json").string() + "\n",
         1},
        {{}, std::nullopt, 2, "stats: name at least one record file\n", 0},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(kx::records::RunStats(c.files, c.json, out, err), c.status);
        EXPECT_EQ(err.str(), c.err);
        if (!c.files.empty()) {
            EXPECT_NE(out.str().find("\nTotal    " +
                                     std::string(8 - std::to_string(c.chips).size(), ' ') +
                                     std::to_string(c.chips) + " "),
                      std::string::npos)
                << out.str();
        }
    }
}
