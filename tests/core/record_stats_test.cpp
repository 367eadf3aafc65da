/*
 * Checks the statistics of production records as text goes in and figures come out: helper
 * functions build CSV lines, AddRecordText or AddRecordFile folds them into a RecordStats, and the
 * tests then compare its groups, problems and notes, or the table, JSON and HTML made from it.
 * RunStats is tested as the whole path from file names to exit status. Two headers are in play, a
 * shorter one and one that adds serial, job, station, lot and operator, and a file's header fixes
 * how many fields its lines must have. A filter or a meaning function is set on the RecordStats
 * before the step that uses it. The last test covers a separate scan that looks for a serial
 * number in a record stream.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "fakes.h"
#include "records/ProductionRecord.h"
#include "records/RecordStats.h"
#include "records/StatsReport.h"

namespace fs = std::filesystem;
using kx::records::RecordStats;
using kx::records::StatsGroup;
using kxtest::TempDir;

namespace {

// The 13 columns of the older header. Line builders used with it must give exactly 13 fields,
// since the reader compares the count and skips a line that differs.
const std::string kHeader =
    "time,channel,port,unit,operation,result,code,message,ok,ng,chip,image_crc16,duration_ms\r\n";
// Ends with the comma after the time field, so a line continues directly with the channel. Because
// the time is the same in each line built from it, such files have no producing time and no chips
// per hour.
const std::string kT = "2026-12-16T14:05:09+01:00,";

// Builds an off-line line. The ok and ng arguments are the running counts printed in the line, not
// the outcome of this chip, which comes from result and code: in TwoChannels they go 1/0, 2/0, 2/1
// for three single chips.
std::string Offline(int channel, const std::string& result, const std::string& code, int ok, int ng,
                    const std::string& duration) {
    return kT + std::to_string(channel) + ",/dev/ttyUSB0,,offline," + result + "," + code +
           ",Progrmming Completed : x," + std::to_string(ok) + "," + std::to_string(ng) +
           ",FU6812L,0xD41A," + duration + "\r\n";
}

// Builds an automatic programming line for the older header. The ok and ng columns stay empty
// here, so a chip can be counted from its result alone.
std::string Auto(int channel, const std::string& result, const std::string& code,
                 const std::string& duration) {
    // The message holds a comma inside quotes. A reader that split at every comma would see 14
    // fields instead of 13 and skip the line.
    return kT + std::to_string(channel) + ",/dev/ttyUSB1,Korvex200QTS,auto," + result + "," + code +
           ",\"a, quoted message\",,,FU6812L,0xD41A," + duration + "\r\n";
}

// Two channels: off-line production on 1, automatic programming on 2.
std::string TwoChannels() {
    // The two channels are interleaved, so figures kept per channel have to survive lines of the
    // other one in between. Channel 1 gets cycle times 3000 and 5000 (its first line has none),
    // channel 2 gets 4000, 2000, 6000 and 1000.
    return kHeader + Offline(1, "ok", "0x06", 1, 0, "") + Auto(2, "ok", "", "4000") +
           Offline(1, "ok", "0x06", 2, 0, "3000") + Auto(2, "failed", "0x15", "2000") +
           Offline(1, "ng", "0x31", 2, 1, "5000") + Auto(2, "timeout", "", "6000") +
           Auto(2, "failed", "", "1000");
}

// The first 13 columns are the same as in the older header and five more follow, which makes 18
// fields per line.
const std::string kFullHeader =
    "time,channel,port,unit,operation,result,code,message,ok,ng,chip,image_crc16,duration_ms,"
    "serial,job,station,lot,operator\r\n";

// A line of a file with every column: an automatic programming outcome at a local time.
struct Chip {
    // Not explicit and with a default for everything but the time, so that tests can write nested
    // braces such as {"14:00:10"} and name only what matters. The order of the arguments puts
    // station and channel first because the tests vary them most.
    Chip(std::string t, std::string st = "pc-a", int ch = 1, std::string r = "ok",
         std::string c = "", std::string d = "1000", std::string l = "L1",
         std::string j = "motor.pkb")
        : time(std::move(t)),
          station(std::move(st)),
          channel(ch),
          result(std::move(r)),
          code(std::move(c)),
          duration(std::move(d)),
          lot(std::move(l)),
          job(std::move(j)) {}
    std::string time;  // "14:05:09" on 2026-12-16, UTC+1
    std::string station;
    int channel;
    std::string result;
    std::string code;
    std::string duration;
    std::string lot;
    std::string job;
};

// A socket of the files without a station (the older header).
const StatsGroup& Socket(const RecordStats& stats, int channel) {
    // Returned when a channel has no socket, so a missing one shows up as a failed count of 0
    // chips rather than as an exception. It is static because the function hands out a reference.
    static const StatsGroup kNone;
    const auto it = stats.sockets.find(kx::records::SocketKey{"", channel});
    return it == stats.sockets.end() ? kNone : it->second;
}

// Writes the 18 fields of kFullHeader in order, with the serial left empty. Fields go in as they
// are, so a caller that needs a comma or a quote in one must pass it already CSV-quoted.
std::string Line(const Chip& c) {
    return "2026-12-16T" + c.time + "+01:00," + std::to_string(c.channel) +
           ",/dev/ttyUSB0,Korvex200QTS,auto," + c.result + "," + c.code + ",m,,,FU6812L,0xD41A," +
           c.duration + ",," + c.job + "," + c.station + "," + c.lot + ",Mei\r\n";
}

std::string File(const std::vector<Chip>& chips) {
    std::string text = kFullHeader;
    for (const Chip& c : chips) text += Line(c);
    return text;
}

}  // namespace

// Pins both definitions. The nearest rank is the 95 % share of the count rounded up: 4 times give
// 3.8, so the 4th smallest, and 3 times give 2.85, so the 3rd.
TEST(RecordStats, MedianIsTheMiddleCycleTimeAndP95TheNearestRank) {
    struct Case {
        std::vector<std::int64_t> cycles;
        std::optional<double> median;
        std::optional<double> p95;
    };
    // The empty case must give no value rather than 0, because 0 ms is a legal cycle time with a
    // row of its own. The unsorted rows show that cycles may be added in any order.
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{4000}, 4000.0, 4000.0},
        {{3000, 1000, 2000}, 2000.0, 3000.0},
        {{4000, 1000, 3000, 2000}, 2500.0, 4000.0},  // even count: mean of the middle two
        {{5, 5, 100000}, 5.0, 100000.0},             // one slow chip does not move the median
        {{0}, 0.0, 0.0},
        // Twenty times: the 19th smallest is the 95th percentile, the one slow chip is above.
        {{10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 20, 900},
         10.0,
         20.0},
    };
    for (const Case& c : cases) {
        StatsGroup g;
        for (const std::int64_t ms : c.cycles) g.AddCycle(ms);
        EXPECT_EQ(g.MedianCycleMs(), c.median);
        EXPECT_EQ(g.PercentileCycleMs(95), c.p95);
        // AddCycle alone carries no record time, so the rate has nothing to divide by however many
        // cycles there are.
        EXPECT_EQ(g.ChipsPerHour(), std::nullopt) << "no record times, no producing time";
    }
}

// Chips cut short are chips not done; a unit gone between chips is no chip.
TEST(RecordStats, CutOffChipsCountAsNotOkAndLostUnitsAsNoChip) {
    RecordStats stats;
    // Five lines, four chips: the unit line on channel 3 reports a lost unit between chips, while
    // the lost line on channel 2 is a chip that was under way. The operation column makes the
    // difference, not the result.
    kx::records::AddRecordText(
        kHeader + Offline(1, "ok", "0x06", 1, 0, "") + Offline(1, "interrupted", "", 1, 0, "") +
            Auto(2, "lost", "", "700") + Auto(2, "interrupted", "", "300") + kT +
            "3,/dev/x,,unit,lost,,off-line production stopped (unit went away),0,0,,,\r\n",
        "r.csv", stats);
    // GoogleTest evaluates the text after << only when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(stats.problems.empty()) << stats.problems.front();
    EXPECT_EQ(stats.total.chips, 4u);
    EXPECT_EQ(stats.total.ok, 1u);
    EXPECT_EQ(stats.total.ng, 3u);
    // With no status code in the line, the result word itself becomes the key of the NG count.
    EXPECT_EQ(stats.total.ngCodes,
              (std::map<std::string, std::uint64_t>{{"interrupted", 2}, {"lost", 1}}));
    // The unit line must not create an empty socket either, or channel 3 would appear in the
    // reports with 0 chips.
    EXPECT_EQ(stats.sockets.count(kx::records::SocketKey{"", 3}), 0u);
}

TEST(RecordStats, AggregatesPerChannelAndInTotal) {
    RecordStats stats;
    kx::records::AddRecordText(TwoChannels(), "r.csv", stats);
    EXPECT_TRUE(stats.problems.empty());

    // Channel 1 has two ok lines and one ng line, a yield of 2/3. The running counts in the lines
    // (1, 2, 2) would add up to 5 ok, so they must not be summed.
    const StatsGroup& one = Socket(stats, 1);
    EXPECT_EQ(one.chips, 3u);
    EXPECT_EQ(one.ok, 2u);
    EXPECT_EQ(one.ng, 1u);
    EXPECT_NEAR(*one.YieldPercent(), 66.667, 0.001);
    // An empty duration is left out instead of counted as 0: the median of 3000 and 5000 is 4000,
    // whereas a 0 among them would make it 3000.
    EXPECT_EQ(one.MedianCycleMs(), 4000.0) << "the first report of a run has no cycle time";
    EXPECT_EQ(one.ngCodes, (std::map<std::string, std::uint64_t>{{"0x31", 1}}));

    const StatsGroup& two = Socket(stats, 2);
    EXPECT_EQ(two.chips, 4u);
    EXPECT_EQ(two.ok, 1u);
    EXPECT_EQ(two.ng, 3u);
    // The key is the status code where the line has one and the result word otherwise, so the two
    // failed lines land under different keys, 0x15 and failed.
    EXPECT_EQ(two.ngCodes,
              (std::map<std::string, std::uint64_t>{{"0x15", 1}, {"timeout", 1}, {"failed", 1}}));
    // Sorted, the times are 1000, 2000, 4000 and 6000, and the mean of the middle two is 3000. NG
    // chips contribute their cycle times too.
    EXPECT_EQ(two.MedianCycleMs(), 3000.0);

    EXPECT_EQ(stats.total.chips, 7u);
    EXPECT_EQ(stats.total.ok, 3u);
    EXPECT_EQ(stats.total.ng, 4u);
    // The total is worked out from all six times together, 1000 to 6000, which gives 3500. It is
    // not derived from the two channel medians.
    EXPECT_EQ(stats.total.MedianCycleMs(), 3500.0);
    EXPECT_EQ(stats.total.ChipsPerHour(), std::nullopt)
        << "every line in the same second: no producing time to divide by";

    // With two times the nearest rank is 1.9 rounded up, the 2nd, and with four times it is the
    // 4th, so both sockets show their largest time here.
    EXPECT_EQ(Socket(stats, 1).PercentileCycleMs(95), 5000.0);
    EXPECT_EQ(Socket(stats, 2).PercentileCycleMs(95), 6000.0);
    // Channel 2 goes ok, failed, timeout, failed. The run counts chips that are not ok whatever
    // their code, and lines of channel 1 in between do not end it.
    EXPECT_EQ(Socket(stats, 2).longestNgRun, 3u);

    // A file with the older header has no station: "-".
    EXPECT_EQ(kx::records::StatsTable(stats),
              "Station      Channel    Chips       OK       NG    Yield  Median ms   P95 ms  "
              "Chips/h  NG run  NG codes\n"
              "-            1              3        2        1   66.7 %       4000     5000        "
              "-       1  0x31: 1\n"
              "-            2              4        1        3   25.0 %       3000     6000        "
              "-       3  0x15: 1, failed: 1, timeout: 1\n"
              "Total                       7        3        4   42.9 %       3500     6000        "
              "-          0x15: 1, 0x31: 1, failed: 1, timeout: 1\n"
              "\n"
              "Hour             Chips    Yield\n"
              "2026-12-16T14        7   42.9 %\n"
              "\n"
              "NG code        Count  Meaning\n"
              "0x15               1\n"
              "0x31               1\n"
              "failed             1  failed without a status from the unit\n"
              "timeout            1  the unit did not answer in time\n");
    // The whole text is compared, so a change of key order, spacing or decimals fails here. Unlike
    // the table, JSON keeps the missing station as an empty string, gives yields with two
    // decimals, and writes null for a rate that has no value. The longest NG run appears for
    // channels only, as it has no meaning across sockets.
    EXPECT_EQ(
        kx::records::StatsJson(stats),
        "{\n"
        "  \"files\": [\"r.csv\"],\n"
        "  \"notes\": [],\n"
        "  \"skipped\": 0,\n"
        "  \"filtered_out\": 0,\n"
        "  \"channels\": [\n"
        "    {\"station\": \"\", \"channel\": 1, \"chips\": 3, \"ok\": 2, \"ng\": 1, "
        "\"yield_percent\": 66.67, \"ng_codes\": {\"0x31\": 1}, \"median_cycle_ms\": 4000.0, "
        "\"p95_cycle_ms\": 5000.0, \"producing_s\": 0, \"chips_per_hour\": null, "
        "\"longest_ng_run\": 1},\n"
        "    {\"station\": \"\", \"channel\": 2, \"chips\": 4, \"ok\": 1, \"ng\": 3, "
        "\"yield_percent\": 25.00, \"ng_codes\": {\"0x15\": 1, \"failed\": 1, \"timeout\": 1}, "
        "\"median_cycle_ms\": 3000.0, \"p95_cycle_ms\": 6000.0, \"producing_s\": 0, "
        "\"chips_per_hour\": null, \"longest_ng_run\": 3}\n"
        "  ],\n"
        "  \"stations\": [\n"
        "    {\"station\": \"\", \"chips\": 7, \"ok\": 3, \"ng\": 4, \"yield_percent\": 42.86, "
        "\"ng_codes\": {\"0x15\": 1, \"0x31\": 1, \"failed\": 1, \"timeout\": 1}, "
        "\"median_cycle_ms\": 3500.0, \"p95_cycle_ms\": 6000.0, \"producing_s\": 0, "
        "\"chips_per_hour\": null}\n"
        "  ],\n"
        "  \"hours\": [\n"
        "    {\"hour\": \"2026-12-16T14\", \"chips\": 7, \"ok\": 3, \"yield_percent\": 42.86}\n"
        "  ],\n"
        "  \"ng_codes\": [\n"
        "    {\"code\": \"0x15\", \"count\": 1, \"meaning\": \"\"},\n"
        "    {\"code\": \"0x31\", \"count\": 1, \"meaning\": \"\"},\n"
        "    {\"code\": \"failed\", \"count\": 1, \"meaning\": \"failed without a status from the "
        "unit\"},\n"
        "    {\"code\": \"timeout\", \"count\": 1, \"meaning\": \"the unit did not answer in "
        "time\"}\n"
        "  ],\n"
        "  \"total\": {\"chips\": 7, \"ok\": 3, \"ng\": 4, \"yield_percent\": 42.86, \"ng_codes\": "
        "{\"0x15\": 1, \"0x31\": 1, \"failed\": 1, \"timeout\": 1}, \"median_cycle_ms\": 3500.0, "
        "\"p95_cycle_ms\": 6000.0, \"producing_s\": 0, \"chips_per_hour\": null}\n"
        "}\n");
}

// Codes with equal counts stay in text order, as the table in the test above shows; here the
// counts differ and must win.
TEST(RecordStats, NgCodesListTheMostFrequentFirst) {
    RecordStats stats;
    // 0x1E comes first both in the file and in text order, so only sorting by count can put 0x31
    // ahead of it.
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
    // It follows each bad line and holds no quote, so a quoted field left open before it could
    // find no closing quote in the rest of the text.
    const std::string good = Offline(1, "ok", "0x06", 1, 0, "100");
    struct Case {
        std::string lines;  // between the header and a good last line
        std::string problem;
    };
    // Each row breaks one rule and otherwise keeps the line valid, so the expected text tells
    // which check spoke. An empty line counts as one empty field. The result and code pairs depend
    // on the operation: off-line ok needs 0x06 and ng needs another 0xNN code, while automatic ok
    // takes no code at all.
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
        // Exactly one problem: a bad line must not cause a second report on the line after it.
        ASSERT_EQ(stats.problems.size(), 1u);
        EXPECT_EQ(stats.problems[0], c.problem);
        // Channel 1 is looked at rather than the total because the last case also holds a valid
        // two-line record on channel 2, which counts as a chip.
        EXPECT_EQ(Socket(stats, 1).chips, 1u) << "the good line after it still counts";
    }
}

// Separates what costs a whole file from what costs a line: a wrong first line drops everything
// after it, a last line without its line end drops only itself.
TEST(RecordStats, WholeFilesThatAreNoRecordAreSkipped) {
    struct Case {
        std::string text;
        std::vector<std::string> problems;
        std::uint64_t chips;
    };
    const std::string line = Offline(1, "ok", "0x06", 1, 0, "");
    // An empty text and a header alone are records without chips, not problems. Without a header
    // nothing tells what the columns are, so a perfectly good line after a wrong first line is not
    // counted.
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
    // Stands in for the real clocks so that the written file, and with it the expected table, is
    // the same on every run.
    struct Clock : kx::records::RecordClock {
        kx::records::WallTime Wall() override {
            kx::records::WallTime t;
            // tm_year counts from 1900 and tm_mday from 1, so this is 1 January 1970. A day left
            // at 0 would not be a date the reader could accept.
            t.local.tm_year = 70;
            t.local.tm_mday = 1;
            return t;
        }
        // Each reading is 250 ms after the one before, so a cycle time taken between two
        // neighbouring readings is 250, the value in the expected rows below.
        std::int64_t MonotonicMs() override { return ms += 250; }
        std::int64_t ms = 0;
    } clock;
    TempDir dir;
    const fs::path path = dir.path() / "r.csv";
    // The record is still open when RunStats reads the file further down, so the test also relies
    // on each line being readable once OnOutcome has returned.
    kx::records::ProductionRecord record(kx::records::RecordTarget::FixedFile(path), clock);
    // The comma in the port and the quotes in the unit name force the writer to quote these fields
    // and the reader to undo it.
    const kx::JobContext job{"/dev/a,b", "Unit \"1\"", "FU6812L", 0x0E70};
    for (int chip = 0; chip < 3; ++chip) {
        kx::OfflineReport r;
        r.channel = 4;
        r.stage = 0xF0;
        // Only the middle chip is NG. The values 0x1E and 6 must come back as the codes 0x1E and
        // 0x06, the latter being what the reader demands for an off-line ok.
        r.result = chip == 1 ? 0x1E : 6;
        r.good = chip != 1;
        // The ok chips carry a line end inside the message, so one record spans two lines of the
        // file; the NG chip carries multi-byte UTF-8 text.
        r.message = chip == 1 ? "Progrmming Completed : Error：芯片未设定读保护！" : "ok\r\nok";
        r.job = job;
        EXPECT_EQ(record.OnOutcome(r), std::nullopt);
    }
    // An automatic operation is reported as a start and an end, unlike the single off-line report,
    // and its cycle time lies between the two.
    EXPECT_EQ(record.OnOutcome(kx::OperationStarted{8, kx::Command::Auto}), std::nullopt);
    kx::OperationEnded e{8, kx::Command::Auto, kx::EndResult::PortLost, std::nullopt, "", job, {}};
    EXPECT_EQ(record.OnOutcome(e), std::nullopt);

    std::ostringstream out;
    std::ostringstream err;
    const fs::path json = dir.path() / "s.json";
    // Status 0 and an empty err together say that no written line was refused.
    EXPECT_EQ(kx::records::RunStats({path.string()}, json.string(), out, err), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_NE(out.str().find("-            4              3        2        1   66.7 %        "
                             "250      250        -       1  0x1E: 1"),
              std::string::npos)
        << out.str();
    // The port was lost during an operation, so this counts as an NG chip under lost, with its
    // cycle time kept.
    EXPECT_NE(out.str().find("-            8              1        0        1    0.0 %        "
                             "250      250        -       1  lost: 1"),
              std::string::npos)
        << out.str();
    std::ifstream in(json);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"total\": {\"chips\": 4, \"ok\": 2, \"ng\": 2"), std::string::npos)
        << text.str();
}

// The status is 2 as soon as anything could not be read or written, but whatever did read is still
// counted and printed.
TEST(RecordStats, RunStatsStatusNamesWhatCouldNotBeRead) {
    TempDir dir;
    const fs::path good = dir.path() / "good.csv";
    const fs::path bad = dir.path() / "bad.csv";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // RunStats opens it. Binary mode keeps \r\n as written on platforms that translate line ends.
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
    // Problems go to err and the table to out. In the row with the missing folder, the JSON file
    // cannot be created, yet the table still shows its one chip. With no files at all there is
    // only the error, which is why the table check below is left out for that row.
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
            // The count is right-aligned in eight columns after the label. The padding before it
            // and the space after it keep 1 from matching inside a longer number such as 11.
            EXPECT_NE(out.str().find("\nTotal                " +
                                     std::string(8 - std::to_string(c.chips).size(), ' ') +
                                     std::to_string(c.chips) + " "),
                      std::string::npos)
                << out.str();
        }
    }
}

// The time a station was producing: first to last record, less gaps longer than five minutes.
TEST(RecordStats, ProducingTimeLeavesOutLongGaps) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> seconds;
        std::int64_t producing;
    };
    // The limit of 300 s is inclusive: from 10 to 311 is 301 s, so only 0 to 10 and 311 to 321
    // count, 20 s in all. In the late-record row, 305 lies 295 s from both 10 and 600, which
    // bridges a gap of 590 s and raises the time from 20 to 610. A result therefore depends on all
    // the times added, not on their order.
    const Case cases[] = {
        {"nothing", {}, 0},
        {"one record", {100}, 0},
        {"steady", {0, 10, 20, 30}, 30},
        {"a gap of exactly five minutes is production", {0, 300, 310}, 310},
        {"a gap of five minutes and a second is a pause", {0, 10, 311, 321}, 20},
        {"out of order (files named in any order)", {311, 0, 321, 10}, 20},
        {"a late record joins two stretches", {0, 10, 600, 610, 305}, 610},
        {"the same second twice", {5, 5, 5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::records::ProducingTime time;
        for (const std::int64_t second : c.seconds) time.Add(second);
        EXPECT_EQ(time.Seconds(), c.producing);
    }
}

// Chips per hour come from the records' own times: chips over producing time, per socket, per
// station and for the whole line; two stations in one file stay apart.
TEST(RecordStats, FiguresFromRecordFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // contents, read in order
        // A station without a value here must exist in the statistics but have no rate, which
        // differs from a rate of 0.
        std::map<std::string, std::optional<double>> stationPerHour;
        std::optional<double> totalPerHour;
        std::uint64_t chips;
    };
    // The rate is chips times 3600 over producing seconds: 3 chips in 20 s give 540. Across the
    // break, two stretches of 30 s make 4 chips in 60 s, so 240. With two stations, pc-a has 2
    // chips in 10 s (720) and pc-b 3 in 20 s (540), but the line has 5 in the shared 20 s, so 900
    // and not the sum of 1260.
    const Case cases[] = {
        {"one station, 3 chips in 20 s",
         {File({{"14:00:00"}, {"14:00:10"}, {"14:00:20"}})},
         {{"pc-a", 540.0}},
         540.0,
         3},
        {"a lunch break does not count as producing time",
         {File({{"12:00:00"}, {"12:00:30"}, {"13:00:00"}, {"13:00:30"}})},
         {{"pc-a", 240.0}},
         240.0,
         4},
        {"two stations side by side: each its own rate, the line both",
         {File({{"14:00:00"},
                {"14:00:00", "pc-b"},
                {"14:00:10"},
                {"14:00:10", "pc-b"},
                {"14:00:20", "pc-b"}})},
         {{"pc-a", 720.0}, {"pc-b", 540.0}},
         900.0,
         5},
        {"two files in reverse order give the same figures",
         {File({{"14:00:20"}}), File({{"14:00:00"}, {"14:00:10"}})},
         {{"pc-a", 540.0}},
         540.0,
         3},
        {"a single chip has no producing time",
         {File({{"14:00:00"}})},
         {{"pc-a", std::nullopt}},
         std::nullopt,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordStats stats;
        // All files of a case go into the same RecordStats, so stretches from different files can
        // join up as if they had been one.
        for (std::size_t i = 0; i < c.files.size(); ++i)
            kx::records::AddRecordText(c.files[i], "r" + std::to_string(i) + ".csv", stats);
        ASSERT_TRUE(stats.problems.empty()) << stats.problems.front();
        EXPECT_EQ(stats.total.chips, c.chips);
        EXPECT_EQ(stats.total.ChipsPerHour(), c.totalPerHour);
        for (const auto& [station, perHour] : c.stationPerHour) {
            EXPECT_EQ(stats.stations.at(station).ChipsPerHour(), perHour) << station;
        }
    }
}

// Per hour: chips and yield; per socket: the longest run of consecutive NG, which the next OK
// ends; the same channel number on two stations is two sockets.
TEST(RecordStats, HoursAndSocketsKeepTheirOwnFigures) {
    RecordStats stats;
    // The three NG chips of pc-a channel 1 run across the change of hour and have an ok chip of
    // pc-b between them. Neither may end the run; only the ok at 14:00:03 on the same socket does.
    kx::records::AddRecordText(File({{"13:59:59", "pc-a", 1, "failed", "0x31"},
                                     {"14:00:00", "pc-a", 1, "failed", "0x31"},
                                     {"14:00:01", "pc-b", 1, "ok"},
                                     {"14:00:02", "pc-a", 1, "timeout"},
                                     {"14:00:03", "pc-a", 1, "ok"},
                                     {"14:00:04", "pc-a", 1, "failed", "0x0B"},
                                     {"15:10:00", "pc-b", 1, "failed", "0x0B"}}),
                               "r.csv", stats);
    ASSERT_TRUE(stats.problems.empty()) << stats.problems.front();
    const StatsGroup& a1 = stats.sockets.at({"pc-a", 1});
    const StatsGroup& b1 = stats.sockets.at({"pc-b", 1});
    EXPECT_EQ(a1.chips, 5u);
    EXPECT_EQ(a1.longestNgRun, 3u);
    EXPECT_EQ(b1.chips, 2u);
    EXPECT_EQ(b1.longestNgRun, 1u);
    EXPECT_EQ(stats.hours.size(), 3u);
    // The key is the local date and hour as written in the record, not UTC. Hours without a
    // record, here none between 13 and 15, would not be made up.
    EXPECT_EQ(stats.hours.at("2026-12-16T13").chips, 1u);
    EXPECT_EQ(stats.hours.at("2026-12-16T14").chips, 5u);
    EXPECT_EQ(stats.hours.at("2026-12-16T14").ok, 2u);
    EXPECT_EQ(stats.hours.at("2026-12-16T15").YieldPercent(), 0.0);

    // Set after the lines were read: meanings are looked up when a report is made, not stored with
    // the counts.
    stats.meaning = [](const std::string& code) { return "meaning of " + code; };
    const std::string table = kx::records::StatsTable(stats);
    EXPECT_NE(table.find("0x0B               2  meaning of 0x0B\n"), std::string::npos) << table;
    // The function above would answer for timeout as well, but result words keep their built-in
    // text; it is asked only about status codes.
    EXPECT_NE(table.find("timeout            1  the unit did not answer in time\n"),
              std::string::npos)
        << table;
    // Both stations share the hour: 2 ok of 5 chips make 40.0 %.
    EXPECT_NE(table.find("2026-12-16T14        5   40.0 %\n"), std::string::npos) << table;
    const std::string json = kx::records::StatsJson(stats);
    EXPECT_NE(json.find("{\"code\": \"0x31\", \"count\": 2, \"meaning\": \"meaning of 0x31\"}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"station\": \"pc-a\", \"channel\": 1, \"chips\": 5"), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"longest_ng_run\": 3}"), std::string::npos) << json;
}

TEST(RecordStats, FiltersChooseTheLines) {
    using kx::records::ParseTimeFilter;
    // The three lines differ in time, station, lot and job in such a way that each filter picks
    // its own subset, and lot L2 with station pc-a leaves just the 16:00 line.
    const std::string text = File({{"08:00:00", "pc-a", 1, "ok", "", "1", "L1", "a.pkb"},
                                   {"12:00:00", "pc-b", 2, "ok", "", "1", "L2", "a.pkb"},
                                   {"16:00:00", "pc-a", 3, "ok", "", "1", "L2", "b.hex"}});
    struct Case {
        const char* name;
        kx::records::StatsFilter filter;
        std::uint64_t chips;
    };
    // Dereferences the result directly, so it may be given only texts that parse; the ones that do
    // not are tested at the end.
    auto bound = [](const char* when) { return *ParseTimeFilter(when); };
    auto filter = [](std::optional<kx::records::TimeBound> since,
                     std::optional<kx::records::TimeBound> until,
                     std::optional<std::string> lot = std::nullopt,
                     std::optional<std::string> station = std::nullopt,
                     std::optional<std::string> job = std::nullopt) {
        kx::records::StatsFilter f;
        f.since = std::move(since);
        f.until = std::move(until);
        f.lot = std::move(lot);
        f.station = std::move(station);
        f.job = std::move(job);
        return f;
    };
    std::vector<Case> cases;
    cases.push_back({"none", filter(std::nullopt, std::nullopt), 3});
    // Both bounds are inclusive: since 12:00:00 keeps 12:00 and 16:00, and until 12:00:00 keeps
    // 08:00 and 12:00.
    cases.push_back({"since a local time", filter(bound("2026-12-16T12:00:00"), std::nullopt), 2});
    cases.push_back({"until a local time", filter(std::nullopt, bound("2026-12-16T12:00:00")), 2});
    cases.push_back({"until a date: the whole day", filter(std::nullopt, bound("2026-12-16")), 3});
    cases.push_back({"since the next day", filter(bound("2026-12-17"), std::nullopt), 0});
    // 12:00 at UTC+1 is 11:00Z.
    cases.push_back({"since a UTC time", filter(bound("2026-12-16T11:00:00Z"), std::nullopt), 2});
    // 11:00:01 at offset zero is 12:00:01 in the record's zone, one second past the middle line,
    // so only 16:00 remains. Comparing the clock text instead of the instant would have kept two.
    cases.push_back({"since a time with another offset",
                     filter(bound("2026-12-16T11:00:01+00:00"), std::nullopt), 1});
    cases.push_back({"lot", filter(std::nullopt, std::nullopt, "L2"), 2});
    cases.push_back({"station", filter(std::nullopt, std::nullopt, std::nullopt, "pc-a"), 2});
    cases.push_back(
        {"job", filter(std::nullopt, std::nullopt, std::nullopt, std::nullopt, "a.pkb"), 2});
    cases.push_back({"lot and station", filter(std::nullopt, std::nullopt, "L2", "pc-a"), 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordStats stats;
        // The filter acts while lines are read, so it has to be in place before AddRecordText;
        // nothing is dropped afterwards.
        stats.filter = c.filter;
        kx::records::AddRecordText(text, "r.csv", stats);
        EXPECT_TRUE(stats.problems.empty());
        EXPECT_EQ(stats.total.chips, c.chips);
        // A line the filter leaves out is counted apart and is not a problem.
        EXPECT_EQ(stats.filteredOut, 3 - c.chips);
    }
    // These are refused outright rather than rounded or completed: an hour or month out of range,
    // a space instead of the T, and an offset with a one-digit hour.
    for (const char* bad : {"", "2026-12-16T25:00:00", "2026-13-01", "yesterday",
                            "2026-12-16 12:00", "2026-12-16T12:00:00+1:00"}) {
        EXPECT_EQ(ParseTimeFilter(bad), std::nullopt) << bad;
    }
}

// A file with the older header and one with every column read side by side; a field the
// record guarded against spreadsheets is compared as its text.
TEST(RecordStats, ReadsBothHeadersAndGuardedFields) {
    kx::records::StatsFilter onlyLot;
    // The filter is given as the plain text. In the file the same lot is stored with an apostrophe
    // in front, which the reader takes off before comparing.
    onlyLot.lot.emplace("=L1");
    RecordStats stats;
    stats.filter = onlyLot;
    kx::records::AddRecordText(kHeader + Offline(1, "ok", "0x06", 1, 0, ""), "old.csv", stats);
    Chip guarded{"14:00:00"};
    guarded.lot = "'=L1";
    kx::records::AddRecordText(File({guarded, {"14:00:01"}}), "new.csv", stats);
    EXPECT_TRUE(stats.problems.empty()) << stats.problems.front();
    EXPECT_EQ(stats.total.chips, 1u) << "only the line of lot =L1";
    // Two lines are left out: the old file's, which has no lot column to match, and the 14:00:01
    // line, whose lot is L1 without the equals sign.
    EXPECT_EQ(stats.filteredOut, 2u) << "the old file's line has no lot";

    RecordStats mixed;
    // The field count is fixed by the file's own header, so an 18-field line is refused under the
    // 13-column one even though it would be valid under the other.
    kx::records::AddRecordText(kHeader + Line({"14:00:00"}), "r.csv", mixed);
    ASSERT_EQ(mixed.problems.size(), 1u);
    EXPECT_EQ(mixed.problems[0], "r.csv:2: has 18 fields, a record line has 13; line skipped");
}

TEST(RecordStats, AFileNamedTwiceIsReadOnce) {
    TempDir dir;
    const fs::path path = dir.path() / "r.csv";
    std::ofstream(path, std::ios::binary) << File({{"14:00:00"}, {"14:00:10"}});
    RecordStats stats;
    kx::records::AddRecordFile(path.string(), stats);
    // The path text differs by the extra "." but leads to the same file, so comparing the names
    // alone would count both chips twice and give 4.
    kx::records::AddRecordFile((dir.path() / "." / "r.csv").string(), stats);
    EXPECT_EQ(stats.total.chips, 2u);
    EXPECT_TRUE(stats.problems.empty());
    ASSERT_EQ(stats.notes.size(), 1u);
    EXPECT_EQ(stats.notes[0], (dir.path() / "." / "r.csv").string() + ": the same file as " +
                                  path.string() + "; read once");

    std::ostringstream out;
    std::ostringstream err;
    // The note is still printed to err, so a caller cannot take an empty err and status 0 for the
    // same thing.
    EXPECT_EQ(kx::records::RunStats({path.string(), path.string()}, std::nullopt, out, err), 0)
        << "a note, not a problem";
    EXPECT_NE(err.str().find("read once"), std::string::npos);
}

TEST(StatsReport, HtmlEscapeTurnsMarkupIntoText) {
    struct Case {
        std::string in;
        std::string out;
    };
    // An ampersand that comes from escaping must not be escaped again, as &lt; would then turn
    // into &amp;lt;. Both kinds of quote are covered, so the result also fits inside an attribute
    // value. A control character becomes a visible replacement, and multi-byte text passes
    // unchanged.
    const Case cases[] = {
        {"plain ch 1", "plain ch 1"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a & b", "a &amp; b"},
        {"\" onload=\"x", "&quot; onload=&quot;x"},
        {"it's", "it&#39;s"},
        {"line\nbreak", "line&#xFFFD;break"},
        {"站点", "站点"},
    };
    for (const Case& c : cases) EXPECT_EQ(kx::records::HtmlEscape(c.in), c.out) << c.in;
}

TEST(StatsReport, HistogramBinsCoverEveryCycleTimeOnce) {
    struct Case {
        std::vector<std::int64_t> cycles;
        int maxBins;
        std::vector<kx::records::CycleBin> bins;
    };
    // Both ends of a bin are inclusive, and the range is the largest minus the smallest plus 1.
    // The width is that range over maxBins, rounded up: 11 ms in 4 bins gives 3, and 4 bins of 3
    // then reach to 1011. Equal times need one bin of 1 ms, and empty bins in the middle are kept
    // so that gaps stay visible.
    const Case cases[] = {
        {{}, 20, {}},
        {{1000, 1000, 1000}, 20, {{1000, 1000, 3}}},
        {{1000, 1001, 1003},
         20,
         {{1000, 1000, 1}, {1001, 1001, 1}, {1002, 1002, 0}, {1003, 1003, 1}}},
        // 1000..1099 in 4 bins of 25 ms: the largest time lands in the last bin.
        {{1000, 1024, 1025, 1099, 1099},
         4,
         {{1000, 1024, 2}, {1025, 1049, 1}, {1050, 1074, 0}, {1075, 1099, 2}}},
        // 1000..1010 (11 ms) in at most 4 bins: width 3, 4 bins, the last one past the largest.
        {{1000, 1010}, 4, {{1000, 1002, 1}, {1003, 1005, 0}, {1006, 1008, 0}, {1009, 1011, 1}}},
    };
    for (const Case& c : cases) {
        StatsGroup group;
        for (const std::int64_t ms : c.cycles) group.AddCycle(ms);
        const auto bins = kx::records::CycleHistogram(group, c.maxBins);
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // i.
        ASSERT_EQ(bins.size(), c.bins.size()) << ::testing::PrintToString(c.cycles);
        for (std::size_t i = 0; i < bins.size(); ++i) {
            EXPECT_EQ(bins[i].fromMs, c.bins[i].fromMs) << i;
            EXPECT_EQ(bins[i].toMs, c.bins[i].toMs) << i;
            EXPECT_EQ(bins[i].count, c.bins[i].count) << i;
        }
    }
}

// Record fields are outside input: a station, lot or code made of markup shows as text and
// never becomes an element or an attribute of the page.
TEST(StatsReport, RecordFieldsAreEscapedAndBarsCarryTheFigures) {
    RecordStats stats;
    const std::string evil = "<img src=x onerror=alert(1)>\"&'";
    // The same text as it has to stand in a CSV file: in quotes, with the inner quote doubled. The
    // reader turns it back into evil, so the page is made from the raw markup.
    const std::string evilField = "\"<img src=x onerror=alert(1)>\"\"&'\"";  // CSV-quoted
    kx::records::AddRecordText(File({Chip("14:00:00", evilField, 1, "ok"),
                                     Chip("14:00:10", evilField, 1, "failed", "0x31", "2000"),
                                     Chip("14:00:20", evilField, 2, "ok", "", "1500"),
                                     Chip("15:00:00", "pc-b", 1, "failed", "0x31"),
                                     Chip("15:00:05", "pc-b", 1, "failed", "0x15")}),
                               "day.csv", stats);
    ASSERT_TRUE(stats.problems.empty()) << stats.problems.front();
    const std::string html = kx::records::StatsHtml(stats);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    // The text must be absent in raw form and, as the next check asks, present in escaped form;
    // dropping the field would pass the first check but not the second.
    EXPECT_EQ(html.find(evil), std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;&quot;&amp;&#39;"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("http:"), std::string::npos) << "no outside resource";

    // The hour 14 has 2 ok of 3 chips, so 66.7. Of the 3 NG chips 0x31 accounts for 2, giving a
    // running share of 66.7, and 0x15 brings it to 100.0. The attributes are searched as whole
    // strings, so their order in the page matters too.
    const std::string bars[] = {
        // Yield per hour.
        "data-hour=\"2026-12-16T14\" data-chips=\"3\" data-yield=\"66.7\"",
        "data-hour=\"2026-12-16T15\" data-chips=\"2\" data-yield=\"0.0\"",
        // NG codes, the most frequent first, with the running share of NG chips.
        "data-code=\"0x31\" data-count=\"2\" data-cumulative=\"66.7\"",
        "data-code=\"0x15\" data-count=\"1\" data-cumulative=\"100.0\"",
        // Per socket.
        "data-station=\"pc-b\" data-channel=\"1\" data-chips=\"2\" data-yield=\"0.0\" "
        "data-ng-run=\"2\"",
        // The cycle times of pc-b channel 1: two chips of 1000 ms.
        "data-from-ms=\"1000\" data-to-ms=\"1000\" data-count=\"2\"",
    };
    for (const std::string& bar : bars) EXPECT_NE(html.find(bar), std::string::npos) << bar;
    EXPECT_NE(html.find("class=\"total\" data-chips=\"5\" data-ok=\"2\" data-ng=\"3\" "
                        "data-yield=\"40.0\""),
              std::string::npos);
}

// The scan for a serial number given before: only ok lines of the job, found by the job's
// text (the formula guard off) and named by the line they start on, quoted line ends counted.
TEST(RecordStats, FindSerialUseNamesTheOkLineOfTheJob) {
    // Builds an 18-field line with the serial and job chosen by the case. The message is inserted
    // unchanged, so a case that wants a line end in it passes the quotes along.
    auto line = [](const std::string& result, const std::string& message, const std::string& serial,
                   const std::string& job) {
        return kT + "2,/dev/ttyUSB1,Korvex200QTS,auto," + result + ",," + message +
               ",,,FU6812L,0xD41A,4187," + serial + "," + job + ",line-2,,\r\n";
    };
    std::string lfFile = kFullHeader + line("ok", "m", "7", "motor.pkb");
    // Removes the carriage return of each \r\n pair until none is left, which turns the file into
    // one with LF line ends only.
    for (std::size_t at; (at = lfFile.find("\r\n")) != std::string::npos;) lfFile.erase(at, 1);
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::size_t> line;  // where the use is found; nullopt: none
        // The job to look for, as plain text; most cases use the default and change only the file.
        std::string job = "motor.pkb";
    };
    const Case cases[] = {
        {"ok line of the job", kFullHeader + line("ok", "m", "7", "motor.pkb"), 2},
        {"LF line ends", lfFile, 2},
        {"after a message with a line end",
         kFullHeader + line("ok", "\"two\r\nlines\"", "5", "motor.pkb") +
             line("ok", "m", "7", "motor.pkb"),
         4},
        {"a job that reads as a formula", kFullHeader + line("ok", "m", "7", "'=motor.pkb"), 2,
         "=motor.pkb"},
        {"a guarded job is not the plain one",
         kFullHeader + line("ok", "m", "7", "'=motor.pkb"),
         {}},
        {"a failed chip", kFullHeader + line("failed", "m", "7", "motor.pkb"), {}},
        {"another job", kFullHeader + line("ok", "m", "7", "other.pkb"), {}},
        {"another number", kFullHeader + line("ok", "m", "8", "motor.pkb"), {}},
        {"no serial", kFullHeader + line("ok", "m", "", "motor.pkb"), {}},
        {"the older header", kHeader + Auto(2, "ok", "", "4000"), {}},
        {"not a record", "a,b\r\n" + line("ok", "m", "7", "motor.pkb"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        // The caller decides by a function which numbers count as used, so a whole range could be
        // asked for in one pass over the stream.
        const auto use =
            kx::records::FindSerialUse(in, c.job, [](std::uint32_t serial) { return serial == 7; });
        ASSERT_EQ(use.has_value(), c.line.has_value());
        if (!use) continue;
        EXPECT_EQ(use->line, *c.line);
        EXPECT_EQ(use->serial, 7u);
        EXPECT_TRUE(use->text.starts_with(kT)) << use->text;
        // The returned text is the line as stored, without its line end: the apostrophe in front
        // of a guarded job is still there although the search itself ignored it.
        EXPECT_TRUE(use->text.ends_with(",7," + std::string(c.job == "motor.pkb" ? "" : "'") +
                                        c.job + ",line-2,,"))
            << use->text;
    }
}
