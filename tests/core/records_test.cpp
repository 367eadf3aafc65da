#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fakes.h"
#include "records/ProductionRecord.h"
#include "records/RecordClock.h"
#include "records/RecordLine.h"
#include "records/SocketAlarm.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace fs = std::filesystem;
using kx::records::ProductionRecord;
using kx::records::RecordTarget;
using kx::records::WallTime;
using kxtest::TempDir;

namespace {

// The header of files written before the traceability columns; lines appended to such a file
// keep to its thirteen columns.
const std::string kHeader =
    "time,channel,port,unit,operation,result,code,message,ok,ng,chip,image_crc16,duration_ms\r\n";
// The header of a new file.
const std::string kFullHeader =
    "time,channel,port,unit,operation,result,code,message,ok,ng,chip,image_crc16,duration_ms,"
    "serial,job,station,lot,operator\r\n";

// A thirteen-column row as a new file has it: with empty serial, job, station, lot, operator.
std::string Full(const std::string& row) { return row.substr(0, row.size() - 2) + ",,,,,\r\n"; }

// A moment given as local date and time in a zone offsetMinutes ahead of UTC.
WallTime At(int year, int month, int day, int hour, int minute, int second, int offsetMinutes) {
    WallTime t;
    t.local.tm_year = year - 1900;
    t.local.tm_mon = month - 1;
    t.local.tm_mday = day;
    t.local.tm_hour = hour;
    t.local.tm_min = minute;
    t.local.tm_sec = second;
    const std::int64_t local =
        kx::records::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    t.utc = static_cast<std::time_t>(local - offsetMinutes * 60);
    return t;
}

class FakeRecordClock : public kx::records::RecordClock {
  public:
    WallTime Wall() override { return wall; }
    std::int64_t MonotonicMs() override { return ms; }
    WallTime wall = At(2026, 12, 16, 14, 5, 9, 60);
    std::int64_t ms = 1000;
};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

kx::JobContext Job() { return {"/dev/ttyUSB0", "Korvex200QTS", "FU6812L", 0xD41A}; }

kx::OfflineReport Final(int channel, std::uint8_t result, std::uint32_t ok, std::uint32_t ng,
                        std::string message) {
    kx::OfflineReport r;
    r.channel = channel;
    r.stage = 0xF0;
    r.result = result;
    r.good = result == 6;  // as the core decides it
    r.ok = ok;
    r.ng = ng;
    r.message = std::move(message);
    r.job = Job();
    return r;
}

kx::OperationEnded AutoEnd(int channel, kx::EndResult result, std::optional<std::uint8_t> code,
                           std::string message) {
    kx::OperationEnded e;
    e.channel = channel;
    e.command = kx::Command::Auto;
    e.result = result;
    e.code = code;
    e.message = std::move(message);
    e.job = Job();
    return e;
}

kx::OperationStarted Start(int channel, kx::Command command = kx::Command::Auto) {
    return {channel, command};
}

}  // namespace

TEST(RecordCsv, FieldsAreQuotedOnlyWhenTheyMustBeAndStayUtf8) {
    struct Case {
        std::string text;
        std::string field;
    };
    const Case cases[] = {
        {"", ""},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"Progrmming Completed : Error：芯片未设定读保护！",
         "Progrmming Completed : Error：芯片未设定读保护！"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"lf\nonly", "\"lf\nonly\""},
        {" spaces kept ", " spaces kept "},
        // Bytes from the wire that are not UTF-8 become U+FFFD, one per bad byte.
        {"unit\xFF", "unit\xEF\xBF\xBD"},
        {"cut\xE8\xAF", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // U+1F600 kept
        {"\xFF,", "\"\xEF\xBF\xBD,\""},
        // What a spreadsheet would run as a formula gets an apostrophe in front.
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1"},
        {"-5", "'-5"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"'=1", "''=1"},  // one more, so that reading back gives the text itself
        {"=a,b", "\"'=a,b\""},
        {"'plain", "'plain"},
        {"a=b", "a=b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kx::records::CsvField(c.text), c.field) << c.text;
    }
}

TEST(RecordCsv, FormulaGuardComesOffWhenReadBack) {
    for (const std::string text : {"=1", "+1", "-5", "@x", "'=1", "''-1", "'plain", "a", ""}) {
        std::string field = kx::records::CsvField(text);
        if (field.starts_with('"')) field = field.substr(1, field.size() - 2);
        EXPECT_EQ(kx::records::RecordFieldText(field), text) << field;
    }
}

// Every local time carries the offset of its zone, read off the two forms of the moment.
TEST(RecordTime, IsoTimeCarriesTheUtcOffset) {
    struct Case {
        WallTime time;
        std::string iso;
    };
    const Case cases[] = {
        {At(2026, 12, 16, 14, 5, 9, 60), "2026-12-16T14:05:09+01:00"},
        {At(2026, 12, 16, 14, 5, 9, 0), "2026-12-16T14:05:09+00:00"},
        {At(2026, 7, 1, 8, 0, 0, -5 * 60), "2026-07-01T08:00:00-05:00"},
        {At(2026, 3, 9, 23, 59, 59, 5 * 60 + 30), "2026-03-09T23:59:59+05:30"},    // India
        {At(2026, 3, 9, 6, 1, 2, 5 * 60 + 45), "2026-03-09T06:01:02+05:45"},       // Nepal
        {At(2026, 11, 2, 10, 0, 0, -(3 * 60 + 30)), "2026-11-02T10:00:00-03:30"},  // St. John's
        {At(2026, 6, 30, 1, 2, 3, -(9 * 60 + 30)), "2026-06-30T01:02:03-09:30"},   // Marquesas
        {At(2027, 1, 1, 0, 30, 0, 14 * 60), "2027-01-01T00:30:00+14:00"},     // local year ahead
        {At(2026, 12, 31, 20, 0, 0, -10 * 60), "2026-12-31T20:00:00-10:00"},  // UTC year ahead
        {At(2028, 2, 29, 12, 0, 0, 9 * 60), "2028-02-29T12:00:00+09:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kx::records::IsoLocalTime(c.time), c.iso);
    }
    EXPECT_EQ(kx::records::DaysFromCivil(1970, 1, 1), 0);
    EXPECT_EQ(kx::records::DaysFromCivil(2000, 3, 1), 11017);
}

// The machine's local time is converted once per second: a second already seen reuses its
// conversion, every other second (the next one, a daylight-saving switch, a clock set back)
// is converted afresh and carries its own offset.
TEST(RecordTime, LocalTimeIsConvertedOncePerSecond) {
    // A zone that leaves summer time (+02:00 -> +01:00) at 1000 seconds after 1970.
    constexpr std::time_t kSwitch = 1000;
    std::vector<std::time_t> converted;
    kx::records::LocalTimeCache cache([&converted](std::time_t utc) {
        converted.push_back(utc);
        const std::time_t local = utc + (utc < kSwitch ? 7200 : 3600);
        std::tm tm{};
        tm.tm_year = 70;
        tm.tm_mday = 1 + static_cast<int>(local / 86400);
        tm.tm_hour = static_cast<int>(local % 86400 / 3600);
        tm.tm_min = static_cast<int>(local % 3600 / 60);
        tm.tm_sec = static_cast<int>(local % 60);
        return tm;
    });
    struct Case {
        std::time_t utc;
        std::string iso;
    };
    const Case cases[] = {
        {998, "1970-01-01T02:16:38+02:00"},     {998, "1970-01-01T02:16:38+02:00"},
        {999, "1970-01-01T02:16:39+02:00"},     {kSwitch, "1970-01-01T01:16:40+01:00"},
        {kSwitch, "1970-01-01T01:16:40+01:00"}, {999, "1970-01-01T02:16:39+02:00"},
    };
    for (const Case& c : cases) {
        const WallTime t = cache.At(c.utc);
        EXPECT_EQ(t.utc, c.utc);
        EXPECT_EQ(kx::records::IsoLocalTime(t), c.iso) << c.utc;
    }
    EXPECT_EQ(converted, (std::vector<std::time_t>{998, 999, kSwitch, 999}));
}

// One line per chip outcome, with the columns each kind of outcome fills.
TEST(ProductionRecord, WritesOneLinePerChipOutcome) {
    using kx::EndResult;
    struct Step {
        std::int64_t ms;
        kx::Outcome outcome;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> rows;  // after the time column
    };
    kx::OfflineReport stage40 = Final(2, 6, 0, 0, "Do Main Flash Programming....");
    stage40.stage = 0x40;
    kx::OperationEnded program = AutoEnd(1, EndResult::Ok, std::nullopt, "编程操作成功！");
    program.command = kx::Command::Program;
    kx::OfflineReport noJob = Final(4, 6, 1, 0, "Progrmming Completed : Successed!");
    noJob.job = {"/dev/pts/3", "", "", std::nullopt};

    const std::string good = "/dev/ttyUSB0,Korvex200QTS,offline,ok,0x06,";
    const std::string autoRow = "/dev/ttyUSB0,Korvex200QTS,auto,";
    std::vector<Case> cases;
    cases.push_back({"offline good chip, first on its channel",
                     {{1000, Final(1, 6, 1, 0, "Progrmming Completed : Successed !")}},
                     {"1," + good + "Progrmming Completed : Successed !,1,0,FU6812L,0xD41A,"}});
    cases.push_back({"offline cycle time since the channel's previous final report",
                     {{1000, Final(3, 6, 1, 0, "Progrmming Completed : Successed!")},
                      {2500, Final(5, 6, 1, 0, "Progrmming Completed : Successed!")},
                      {4250, Final(3, 0x31, 1, 1, "Progrmming Completed : Failed : Error=0x31!")}},
                     {"3," + good + "Progrmming Completed : Successed!,1,0,FU6812L,0xD41A,",
                      "5," + good + "Progrmming Completed : Successed!,1,0,FU6812L,0xD41A,",
                      "3,/dev/ttyUSB0,Korvex200QTS,offline,ng,0x31,Progrmming Completed : Failed : "
                      "Error=0x31!,1,1,FU6812L,0xD41A,3250"}});
    cases.push_back(
        {"offline chip not read-protected",
         {{1000, Final(8, 0x1E, 0, 1, "Progrmming Completed : Error：芯片未设定读保护！")}},
         {"8,/dev/ttyUSB0,Korvex200QTS,offline,ng,0x1E,Progrmming Completed : "
          "Error：芯片未设定读保护！,0,1,FU6812L,0xD41A,"}});
    cases.push_back({"offline after an off-line start: no unit name, no chip, no image",
                     {{1000, noJob}},
                     {"4,/dev/pts/3,,offline,ok,0x06,Progrmming Completed : Successed!,1,0,,,"}});
    cases.push_back(
        {"auto success: no code, cycle time from its start",
         {{1000, Start(1)},
          {4321,
           AutoEnd(1, EndResult::Ok, std::nullopt, "Verify Success : Chip CRC16 is 0xD41A.")}},
         {"1," + autoRow + "ok,,Verify Success : Chip CRC16 is 0xD41A.,,,FU6812L,0xD41A,3321"}});
    cases.push_back(
        {"auto success carrying the status of its last reply: still no code",
         {{1000, Start(5)},
          {2000,
           AutoEnd(5, EndResult::Ok, kx::kGoodChip, "Verify Success : Chip CRC16 is 0xD41A.")}},
         {"5," + autoRow + "ok,,Verify Success : Chip CRC16 is 0xD41A.,,,FU6812L,0xD41A,1000"}});
    cases.push_back(
        {"auto failing status",
         {{1000, Start(2)}, {1200, AutoEnd(2, EndResult::Failed, 0x15, "芯片不为空！")}},
         {"2," + autoRow + "failed,0x15,芯片不为空！,,,FU6812L,0xD41A,200"}});
    cases.push_back(
        {"auto verify mismatch, its message quoted for its comma",
         {{1000, Start(6)},
          {1900, AutoEnd(6, EndResult::Failed, 0x30, "Verify Error : CRC 0x1234,0xD41A")}},
         {"6," + autoRow +
          "failed,0x30,\"Verify Error : CRC 0x1234,0xD41A\",,,FU6812L,0xD41A,900"}});
    cases.push_back(
        {"auto time-out: no code even when one is carried",
         {{1000, Start(7)}, {6000, AutoEnd(7, EndResult::TimedOut, 0x00, "芯片 7 ：操作超时！")}},
         {"7," + autoRow + "timeout,,芯片 7 ：操作超时！,,,FU6812L,0xD41A,5000"}});
    cases.push_back(
        {"auto lost port: lost, without a code",
         {{1000, Start(3)},
          {1500,
           AutoEnd(3, EndResult::PortLost, std::nullopt, "operation cut off (unit went away)")}},
         {"3," + autoRow + "lost,,operation cut off (unit went away),,,FU6812L,0xD41A,500"}});
    cases.push_back({"auto cut off by the program closing: interrupted",
                     {{1000, Start(4)},
                      {1700, AutoEnd(4, EndResult::Interrupted, std::nullopt,
                                     "operation cut off (program closing)")}},
                     {"4," + autoRow +
                      "interrupted,,operation cut off (program closing),,,FU6812L,0xD41A,700"}});
    const kx::JobContext job{"/dev/ttyUSB0", "Korvex200QTS", "FU6812L", 0xD41A};
    cases.push_back({"off-line chip cut short: its counts unchanged, no code",
                     {{1000, kx::OfflineCut{2, EndResult::Interrupted, true, 5, 1,
                                            "operation cut off (device search)", job}}},
                     {"2,/dev/ttyUSB0,Korvex200QTS,offline,interrupted,,operation cut off (device "
                      "search),5,1,FU6812L,0xD41A,"}});
    cases.push_back(
        {"off-line chip of a unit that went away",
         {{1000, kx::OfflineCut{6, EndResult::PortLost, true, 0, 0,
                                "operation cut off (unit went away)", job}}},
         {"6,/dev/ttyUSB0,Korvex200QTS,offline,lost,,operation cut off (unit went away),0,0,"
          "FU6812L,0xD41A,"}});
    cases.push_back(
        {"producing unit gone with no chip begun: a unit line",
         {{1000, kx::OfflineCut{7, EndResult::PortLost, false, 3, 0,
                                "off-line production stopped (unit went away)", job}}},
         {"7,/dev/ttyUSB0,Korvex200QTS,unit,lost,,off-line production stopped (unit went "
          "away),3,0,FU6812L,0xD41A,"}});
    cases.push_back({"auto end without a recorded start: no cycle time",
                     {{1000, AutoEnd(1, EndResult::Ok, std::nullopt, "操作成功！")}},
                     {"1," + autoRow + "ok,,操作成功！,,,FU6812L,0xD41A,"}});
    cases.push_back({"another command's start does not restart the auto cycle",
                     {{1000, Start(1)},
                      {1100, Start(1, kx::Command::Verify)},
                      {2000, AutoEnd(1, EndResult::Ok, std::nullopt, "操作成功！")}},
                     {"1," + autoRow + "ok,,操作成功！,,,FU6812L,0xD41A,1000"}});
    cases.push_back({"no line for stage reports and other commands",
                     {{1000, stage40}, {1000, Start(1, kx::Command::Program)}, {2000, program}},
                     {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeRecordClock clock;
        ProductionRecord record(RecordTarget::FixedFile(dir.path() / "r.csv"), clock);
        for (const Step& step : c.steps) {
            clock.ms = step.ms;
            EXPECT_EQ(record.OnOutcome(step.outcome), std::nullopt);
        }
        std::string expected = c.rows.empty() ? "" : kFullHeader;
        for (const std::string& row : c.rows) {
            expected += Full("2026-12-16T14:05:09+01:00," + row + "\r\n");
        }
        EXPECT_EQ(ReadAll(dir.path() / "r.csv"), expected);
    }
}

// Every line names its job, station, lot and operator; an automatic programming line names the
// serial number its channel's chip was given at its start, an off-line line none (the unit
// counts for itself).
TEST(ProductionRecord, LinesAreTraceableToJobStationAndSerial) {
    TempDir dir;
    FakeRecordClock clock;
    ProductionRecord record(RecordTarget::FixedFile(dir.path() / "r.csv"), clock);
    record.SetStation({"line-2", "=LOT 7", "Mei"});
    kx::records::JobInfo job{"motor.pkb", 1000};
    // Each channel's chip has a number of its own: 1000 + channel - 1.
    record.SetJobSource([&job](int channel) {
        kx::records::JobInfo info = job;
        if (info.serial) *info.serial += static_cast<std::uint32_t>(channel - 1);
        return info;
    });

    EXPECT_EQ(record.OnOutcome(Start(1)), std::nullopt);
    EXPECT_EQ(record.OnOutcome(Start(2)), std::nullopt);
    job = {"other.hex", 1001};  // changed while both run: each keeps what its start sent
    EXPECT_EQ(record.OnOutcome(AutoEnd(2, kx::EndResult::Ok, std::nullopt, "ok")), std::nullopt);
    job.serial.reset();  // serial numbering off
    EXPECT_EQ(record.OnOutcome(AutoEnd(1, kx::EndResult::Failed, 0x31, "bad")), std::nullopt);
    EXPECT_EQ(record.OnOutcome(Final(3, 6, 1, 0, "off")), std::nullopt);
    EXPECT_EQ(record.OnOutcome(Start(4)), std::nullopt);
    EXPECT_EQ(record.OnOutcome(AutoEnd(4, kx::EndResult::Ok, std::nullopt, "ok")), std::nullopt);

    const std::string t = "2026-12-16T14:05:09+01:00,";
    const std::string tail = ",line-2,'=LOT 7,Mei\r\n";
    EXPECT_EQ(ReadAll(dir.path() / "r.csv"),
              kFullHeader + t + "2,/dev/ttyUSB0,Korvex200QTS,auto,ok,,ok,,,FU6812L,0xD41A,0,1001," +
                  "motor.pkb" + tail + t +
                  "1,/dev/ttyUSB0,Korvex200QTS,auto,failed,0x31,bad,,,FU6812L,0xD41A,0,1000," +
                  "motor.pkb" + tail + t +
                  "3,/dev/ttyUSB0,Korvex200QTS,offline,ok,0x06,off,1,0,FU6812L,0xD41A,,," +
                  "other.hex" + tail + t +
                  "4,/dev/ttyUSB0,Korvex200QTS,auto,ok,,ok,,,FU6812L,0xD41A,0,," + "other.hex" +
                  tail);
}

TEST(ProductionRecord, HeaderOnlyWhenTheFileIsNewAndForeignFilesAreRefused) {
    const std::string line =
        "2026-12-16T14:05:09+01:00,1,/dev/ttyUSB0,Korvex200QTS,offline,ok,0x06,"
        "Progrmming Completed : Successed !,1,0,FU6812L,0xD41A,\r\n";
    struct Case {
        const char* name;
        std::optional<std::string> before;  // the file's content, nullopt: no file
        bool accepted;
    };
    const Case cases[] = {
        {"no file", std::nullopt, true},
        {"empty file", "", true},
        {"a record already", kFullHeader + Full(line), true},
        {"a record with the older header", kHeader + line, true},
        {"the full header with a column more",
         kFullHeader.substr(0, kFullHeader.size() - 2) + ",x\r\n", false},
        {"another CSV", "a,b,c\r\n1,2,3\r\n", false},
        {"the header with other line ends", kHeader.substr(0, kHeader.size() - 2) + "\n", false},
        {"only the start of the header", kHeader.substr(0, 10), false},
        {"the header with a column more", kHeader.substr(0, kHeader.size() - 2) + ",x\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path() / "r.csv";
        if (c.before) std::ofstream(path, std::ios::binary) << *c.before;
        EXPECT_EQ(kx::records::CheckRecordFile(path).empty(), c.accepted);

        FakeRecordClock clock;
        ProductionRecord record(RecordTarget::FixedFile(path), clock);
        const auto error =
            record.OnOutcome(Final(1, 6, 1, 0, "Progrmming Completed : Successed !"));
        if (c.accepted) {
            EXPECT_EQ(error, std::nullopt);
            // A new file takes every column; one with the older header keeps to its own.
            const bool fresh = !c.before || c.before->empty();
            const bool basic = !fresh && c.before->starts_with(kHeader);
            EXPECT_EQ(ReadAll(path),
                      (fresh ? kFullHeader : *c.before) + (basic ? line : Full(line)));
        } else {
            ASSERT_TRUE(error.has_value());
            EXPECT_NE(error->find("r.csv"), std::string::npos) << *error;
            EXPECT_EQ(ReadAll(path), *c.before) << "a foreign file is left untouched";
        }
    }
    TempDir dir;
    EXPECT_FALSE(kx::records::CheckRecordFile(dir.path()).empty()) << "a directory";
}

TEST(ProductionRecord, DayFilesRollOverAtLocalMidnight) {
    TempDir dir;
    FakeRecordClock clock;
    ProductionRecord record(RecordTarget::DayFiles(dir.path()), clock);
    clock.wall = At(2026, 12, 31, 23, 59, 59, 60);
    EXPECT_EQ(record.OnOutcome(Final(1, 6, 1, 0, "A")), std::nullopt);
    clock.wall = At(2027, 1, 1, 0, 0, 1, 60);
    EXPECT_EQ(record.OnOutcome(Final(1, 6, 2, 0, "B")), std::nullopt);
    EXPECT_EQ(record.OnOutcome(Final(2, 6, 1, 0, "C")), std::nullopt);

    const std::string row = ",/dev/ttyUSB0,Korvex200QTS,offline,ok,0x06,";
    EXPECT_EQ(
        ReadAll(dir.path() / "Log" / "records-2026-12-31.csv"),
        kFullHeader + Full("2026-12-31T23:59:59+01:00,1" + row + "A,1,0,FU6812L,0xD41A,\r\n"));
    EXPECT_EQ(ReadAll(dir.path() / "Log" / "records-2027-01-01.csv"),
              kFullHeader +
                  Full("2027-01-01T00:00:01+01:00,1" + row + "B,2,0,FU6812L,0xD41A,0\r\n") +
                  Full("2027-01-01T00:00:01+01:00,2" + row + "C,1,0,FU6812L,0xD41A,\r\n"));
}

// Synced in the background, every line is in the file when OnOutcome returns (a crash of the
// program loses none); the counts tell when the lines are on the disk, a file left for the
// next day's is settled first, and turning the background off waits for the rest.
TEST(ProductionRecord, BackgroundSyncWritesAtOnceAndSettlesEveryLine) {
    TempDir dir;
    FakeRecordClock clock;
    ProductionRecord record(RecordTarget::DayFiles(dir.path()), clock);
    std::atomic<int> wakeUps{0};
    record.SetBackgroundSync(true, [&wakeUps] { ++wakeUps; });
    const fs::path first = dir.path() / "Log" / "records-2026-12-16.csv";
    const fs::path second = dir.path() / "Log" / "records-2026-12-17.csv";

    EXPECT_EQ(record.OnOutcome(Final(1, 6, 1, 0, "A")), std::nullopt);
    EXPECT_EQ(record.LinesWritten(), 1u);
    EXPECT_NE(ReadAll(first).find(",A,1,0,"), std::string::npos);
    EXPECT_EQ(record.OnOutcome(Final(2, 6, 1, 0, "B")), std::nullopt);
    EXPECT_NE(ReadAll(first).find(",B,1,0,"), std::string::npos);
    clock.wall = At(2026, 12, 17, 0, 0, 5, 60);
    EXPECT_EQ(record.OnOutcome(Final(1, 6, 2, 0, "C")), std::nullopt);
    EXPECT_GE(record.LinesSettled(), 2u) << "the first day's file is settled before it is left";
    EXPECT_NE(ReadAll(second).find(",C,2,0,"), std::string::npos);

    record.SetBackgroundSync(false);
    EXPECT_EQ(record.LinesWritten(), 3u);
    EXPECT_EQ(record.LinesSettled(), 3u);
    EXPECT_EQ(record.LinesLost(), 0u);
    EXPECT_EQ(record.TakeSyncError(), std::nullopt);
    EXPECT_GE(wakeUps.load(), 1);

    // Off again, a line is settled when OnOutcome returns.
    EXPECT_EQ(record.OnOutcome(Final(2, 6, 2, 0, "D")), std::nullopt);
    EXPECT_EQ(record.LinesSettled(), 4u);
    auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    EXPECT_EQ(lines(ReadAll(first)), 1 + 2) << "the header and two lines";
    EXPECT_EQ(lines(ReadAll(second)), 1 + 2);
}

// A record that cannot be written costs one log line per failure, not one per chip, and the
// record picks up again by itself once the file can be written.
TEST(ProductionRecord, WriteErrorIsReportedOnceAndRetriedQuietly) {
    TempDir dir;
    FakeRecordClock clock;
    ProductionRecord record(RecordTarget::DayFiles(dir.path()), clock);
    std::ofstream(dir.path() / "Log") << "a file where the folder should be";

    const auto first = record.OnOutcome(Final(1, 6, 1, 0, "A"));
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->find("Log/records-2026-12-16.csv"), std::string::npos) << *first;
    EXPECT_EQ(record.OnOutcome(Final(2, 6, 1, 0, "B")), std::nullopt);
    EXPECT_EQ(record.OnOutcome(Final(1, 6, 2, 0, "C")), std::nullopt);
    EXPECT_EQ(record.LinesLost(), 3u) << "every line not written counts";

    fs::remove(dir.path() / "Log");
    fs::create_directory(dir.path() / "Log");
    EXPECT_EQ(record.OnOutcome(Final(1, 6, 3, 0, "D")), std::nullopt);
    EXPECT_NE(ReadAll(dir.path() / "Log" / "records-2026-12-16.csv").find(",D,3,0,"),
              std::string::npos);

    // The next day's file cannot be opened: a new failure, reported anew.
    fs::create_directory(dir.path() / "Log" / "records-2026-12-17.csv");
    clock.wall = At(2026, 12, 17, 0, 0, 5, 60);
    EXPECT_TRUE(record.OnOutcome(Final(1, 6, 4, 0, "E")).has_value());
    EXPECT_EQ(record.OnOutcome(Final(1, 6, 5, 0, "F")), std::nullopt);
}

// A record file that lost its last line end (a crash of another writer, a cut copy) gets the
// end it lacks before the next line, so that no chip's line is glued onto the torn one.
TEST(ProductionRecord, TornLastLineIsClosedBeforeTheNextLine) {
    const std::string line =
        "2026-12-16T14:05:09+01:00,1,/dev/ttyUSB0,Korvex200QTS,offline,ok,0x06,A,1,0,FU6812L,"
        "0xD41A,\r\n";
    const std::string torn = "2026-12-16T14:00:00+01:00,2,/dev/tty";
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"whole lines", kHeader + line, kHeader + line + line},
        {"torn inside a field", kHeader + torn, kHeader + torn + "\r\n" + line},
        {"torn between CR and LF", kHeader + torn + "\r", kHeader + torn + "\r\n" + line},
        {"a last line ending in LF alone", kHeader + torn + "\n", kHeader + torn + "\n" + line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path() / "r.csv";
        std::ofstream(path, std::ios::binary) << c.before;
        FakeRecordClock clock;
        ProductionRecord record(RecordTarget::FixedFile(path), clock);
        EXPECT_EQ(record.OnOutcome(Final(1, 6, 1, 0, "A")), std::nullopt);
        EXPECT_EQ(ReadAll(path), c.after);
        EXPECT_EQ(record.OnOutcome(Final(1, 6, 1, 0, "A")), std::nullopt);
        // The same channel again: its cycle time since the first, 0 on the still clock.
        EXPECT_EQ(ReadAll(path), c.after + line.substr(0, line.size() - 2) + "0\r\n")
            << "the line end goes out once";
    }
}

// Before each line the record makes sure its open file is still the one at its path. A file
// deleted or renamed away would swallow every later line unseen: the line goes to a new file
// with its header (or to the record file now at the path), and the log says so once.
TEST(ProductionRecord, OpenFileNoLongerAtItsPathIsNotWrittenInto) {
    const std::string other =
        kHeader + "2026-12-16T13:00:00+01:00,5,/dev/ttyUSB4,,offline,ok,0x06,X,1,0,,,\r\n";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> act;
        std::string after;   // the file at the path after line B
        const char* notice;  // in the log line
        bool lost;           // line B could not be written
        std::string moved;   // what the moved-away file holds ("" when none)
    };
    const std::string rowA =
        "2026-12-16T14:05:09+01:00,1,/dev/ttyUSB0,Korvex200QTS,offline,ok,"
        "0x06,A,1,0,FU6812L,0xD41A,\r\n";
    const std::string rowB =
        "2026-12-16T14:05:09+01:00,1,/dev/ttyUSB0,Korvex200QTS,offline,ok,"
        "0x06,B,2,0,FU6812L,0xD41A,0\r\n";
    const Case cases[] = {
        {"deleted", [](const fs::path& p) { fs::remove(p); }, kFullHeader + Full(rowB),
         "; it is made again with its header.", false, ""},
        {"renamed away", [](const fs::path& p) { fs::rename(p, p.parent_path() / "old.csv"); },
         kFullHeader + Full(rowB), "; it is made again with its header.", false,
         kFullHeader + Full(rowA)},
        // The file now there has the older header: the line keeps to its thirteen columns.
        {"replaced by another record file",
         [&other](const fs::path& p) {
             std::ofstream(p.parent_path() / "new.csv", std::ios::binary) << other;
             fs::rename(p.parent_path() / "new.csv", p);
         },
         other + rowB, "; the lines go on in the file now there.", false, ""},
        {"replaced by somebody else's file",
         [](const fs::path& p) {
             std::ofstream(p.parent_path() / "new.csv", std::ios::binary) << "a,b\r\n";
             fs::rename(p.parent_path() / "new.csv", p);
         },
         "a,b\r\n", "(deleted or replaced).", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path() / "r.csv";
        FakeRecordClock clock;
        ProductionRecord record(RecordTarget::FixedFile(path), clock);
        EXPECT_EQ(record.OnOutcome(Final(1, 6, 1, 0, "A")), std::nullopt);
        EXPECT_EQ(record.TakeNotice(), std::nullopt);
#ifdef _WIN32
        // Windows refuses to delete or rename the open record; there is nothing to follow.
        GTEST_SKIP() << "the open record cannot be moved on Windows";
#endif
        c.act(path);
        const auto error = record.OnOutcome(Final(1, 6, 2, 0, "B"));
        EXPECT_EQ(error.has_value(), c.lost);
        EXPECT_EQ(record.LinesLost(), c.lost ? 1u : 0u);
        const auto notice = record.TakeNotice();
        ASSERT_TRUE(notice.has_value());
        EXPECT_TRUE(notice->starts_with("The production record \"")) << *notice;
        EXPECT_NE(notice->find("r.csv\" is no longer the file that was open (deleted or replaced)"),
                  std::string::npos)
            << *notice;
        EXPECT_TRUE(notice->ends_with(c.notice)) << *notice;
        EXPECT_EQ(record.TakeNotice(), std::nullopt) << "told once";
        EXPECT_EQ(ReadAll(path), c.after);
        if (!c.moved.empty()) {
            EXPECT_EQ(ReadAll(dir.path() / "old.csv"), c.moved);
        }
    }
}

// kxcli tries its --record file before it starts anything: opened for appending and a write
// of nothing made. A path that cannot take lines is refused; a file made for the try is
// removed again, and one that was there is left as it was.
TEST(ProductionRecord, TryRecordFileRefusesWhatCannotTakeLines) {
    TempDir dir;
    const fs::path plain = dir.path() / "plain.txt";
    std::ofstream(plain) << "x";
    const fs::path kept = dir.path() / "kept.csv";
    std::ofstream(kept, std::ios::binary) << kHeader;
#ifndef _WIN32
    // The super-user writes past permission bits: there, files of the kernel stand in.
    const bool root = ::geteuid() == 0;
    const fs::path readOnlyFile = root ? fs::path("/proc/version") : dir.path() / "ro.csv";
    const fs::path readOnlyFolder = root ? fs::path("/sys") : dir.path() / "ro";
    if (!root) {
        std::ofstream(readOnlyFile, std::ios::binary) << kHeader;
        ::chmod(readOnlyFile.c_str(), 0444);
        fs::create_directory(readOnlyFolder);
        ::chmod(readOnlyFolder.c_str(), 0555);
    }
#endif
    struct Case {
        const char* name;
        fs::path path;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"a new file in a folder that can be written", dir.path() / "new.csv", true},
        {"a new file in a new folder", dir.path() / "sub" / "new.csv", true},
        {"a record file", kept, true},
        {"a folder", dir.path(), false},
        {"a path below a plain file", plain / "r.csv", false},
#ifndef _WIN32
        {"a read-only file", readOnlyFile, false},
        {"a file in a read-only folder", readOnlyFolder / "r.csv", false},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool existed = fs::exists(c.path);
        const std::string why = kx::records::TryRecordFile(c.path);
        EXPECT_EQ(why.empty(), c.accepted) << why;
        EXPECT_EQ(fs::exists(c.path), existed) << "the try leaves no file behind";
    }
    EXPECT_EQ(ReadAll(kept), kHeader);
#ifndef _WIN32
    if (!root) ::chmod((dir.path() / "ro").c_str(), 0755);
#endif
}

#ifndef _WIN32
// A write cut short (here by the file size limit, as a full disk would) leaves no part of
// the line in the file: the record holds whole lines only.
TEST(DurableFile, ShortWriteLeavesNothingBehind) {
    TempDir dir;
    const fs::path path = dir.path() / "d.bin";
    kx::system::DurableFile file;
    ASSERT_EQ(file.Open(path), "");
    ASSERT_EQ(file.Append("0123456789"), "");

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string error = file.Append("abcdefghijklmnopqrstuvwxyz");
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_NE(error, "");
    EXPECT_EQ(ReadAll(path), "0123456789");
    EXPECT_EQ(file.Append("abc"), "") << "the file takes the next piece";
    EXPECT_EQ(ReadAll(path), "0123456789abc");
}

// The piece cut back is the one that fell short, wherever the end of the file was when it
// started: bytes another writer appended in between stay.
TEST(DurableFile, ShortWriteCutsBackOnlyItsOwnPiece) {
    TempDir dir;
    const fs::path path = dir.path() / "d.bin";
    kx::system::DurableFile file;
    ASSERT_EQ(file.Open(path), "");
    ASSERT_EQ(file.Append("0123"), "");
    std::ofstream(path, std::ios::binary | std::ios::app) << "4567";

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 12;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string error = file.Append("abcdefghij");
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_NE(error, "");
    EXPECT_EQ(ReadAll(path), "01234567");
}
#endif

// The socket alarm reads the chip outcomes alone: automatic programming that failed or timed
// out and bad off-line chips are NG; a chip cut short tells nothing about the socket; other
// commands are no chips; channels count apart.
TEST(SocketAlarm, CountsNgInARowPerChannel) {
    using Change = kx::records::SocketAlarm::Change;
    using kx::EndResult;
    kx::OperationEnded verify = AutoEnd(1, EndResult::Failed, 0x30, "verify");
    verify.command = kx::Command::Verify;
    kx::OfflineReport stage = Final(1, 0x31, 0, 1, "stage");
    stage.stage = 0x40;
    struct Step {
        kx::Outcome outcome;
        Change change;
    };
    struct Case {
        const char* name;
        int threshold;
        std::vector<Step> steps;
    };
    const kx::Outcome ng1 = AutoEnd(1, EndResult::Failed, 0x31, "ng");
    const kx::Outcome ok1 = AutoEnd(1, EndResult::Ok, std::nullopt, "ok");
    const Case cases[] = {
        {"three failed in a row, then cleared",
         3,
         {{ng1, Change::None},
          {AutoEnd(1, EndResult::TimedOut, std::nullopt, "t"), Change::None},
          {Final(1, 0x31, 0, 3, "bad"), Change::Raised},
          {ng1, Change::None},
          {Final(1, 6, 1, 3, "good"), Change::Cleared},
          {ok1, Change::None}}},
        {"cut short and other commands do not count, nor end the run",
         2,
         {{ng1, Change::None},
          {AutoEnd(1, EndResult::Interrupted, std::nullopt, "cut"), Change::None},
          {AutoEnd(1, EndResult::PortLost, std::nullopt, "lost"), Change::None},
          {verify, Change::None},
          {stage, Change::None},
          {kx::OfflineCut{1, EndResult::Interrupted, true, 0, 0, "cut", Job()}, Change::None},
          {ng1, Change::Raised}}},
        {"channels apart",
         2,
         {{ng1, Change::None},
          {AutoEnd(2, EndResult::Failed, 0x31, "ng"), Change::None},
          {AutoEnd(2, EndResult::Ok, std::nullopt, "ok"), Change::None},
          {ng1, Change::Raised}}},
        {"off", 0, {{ng1, Change::None}, {ng1, Change::None}, {ng1, Change::None}}},
        {"one NG is enough at 1", 1, {{ng1, Change::Raised}, {ok1, Change::Cleared}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::records::SocketAlarm alarm(c.threshold);
        std::uint64_t raised = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Change change = alarm.OnOutcome(c.steps[i].outcome);
            EXPECT_EQ(change, c.steps[i].change);
            raised += change == Change::Raised;
            if (change != Change::None) {
                EXPECT_EQ(alarm.Active(alarm.LastChannel()), change == Change::Raised);
            }
        }
        EXPECT_EQ(alarm.RaisedCount(), raised);
    }
    EXPECT_EQ(kx::records::SocketAlarmText(3), "check socket (3 NG in a row)");
}
