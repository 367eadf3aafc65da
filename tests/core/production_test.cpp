// The units' off-line reports: check byte, stage lines and gauges, final reports with the
// per-channel and overall counts, and the production log every 2000 final reports.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "fakes.h"
#include "tests/support/WireFrames.h"

namespace fs = std::filesystem;
using kx::GaugeColour;
using kxtest::Report;

namespace {

// A report with its check byte made right.
Report Made(std::uint8_t stage, std::uint8_t result = 0, std::uint16_t progress = 0,
            std::uint16_t total = 0) {
    // A final report has stage 0xF0 and its result in the third byte: 6 is a good chip, while the
    // tests expect 0x0B, 0x1E and 0x31 to count as failures. Fields that a stage does not use stay
    // 0.
    return kxtest::ReportBytes(stage, result, progress, total);
}

// A core started in a temporary directory, with helpers that feed it framed reports and read back
// what its host logged. The constructor ends with an empty log, so a test may compare the whole of
// host.logged with what its own reports produced.
struct ReportRig : kxtest::CoreRig {
    kxtest::TempDir dir;
    // Started in dir, so that production logs go there; the start-up's lines are cleared.
    ReportRig() {
        core->FormShow(dir.str(), {});
        core->ClearInformation1Click();
        host.logged.clear();
        host.messages.clear();
    }
    // Entries in the start directory besides the Log folder of the run log.
    long Entries() const {
        long n = 0;
        // The iterator does not go into subfolders, so a folder counts as one entry. It throws
        // when the directory is missing, so a test that removed dir must make it again before
        // calling this.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            n += entry.path().filename() != "Log";
        return n;
    }

    // The report as a unit sends it: the eight bytes and a packet check, framed.
    void Send(int channel, const Report& r) {
        const kxtest::Bytes wire = kxtest::ReportFrame(r);
        core->OnReceiveData(channel, wire.data(), wire.size());
    }
    // The logged lines without time stamp and channel prefix.
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (const std::string& line : host.logged) {
            // The first colon followed by a space ends the prefix, as the colons inside the time
            // are followed by digits: "> 14:04:22 Channel 2: Start" becomes "Start". A line that
            // does not begin with "> ", such as the ">----------" total, is kept whole.
            const auto at = line.find(": ");
            out.push_back(line.rfind("> ", 0) == 0 && at != std::string::npos ? line.substr(at + 2)
                                                                              : line);
        }
        return out;
    }
};

}  // namespace

TEST(Reports, FinalReportExamples) {
    struct Case {
        const char* what;
        int channel;
        Report bytes;
        std::string ending;
        std::string counts;
        GaugeColour colour;
    };
    // The check byte brings the sum of the eight bytes to a multiple of 256. For the good chip
    // 0xFD + 0xF0 + 0x06 + 0x0D = 0x200, for code 0x31 the last byte is 0xE2 and the sum 0x300.
    const Case cases[] = {
        {"good",
         3,
         {0xFD, 0xF0, 0x06, 0, 0, 0, 0, 0x0D},
         "Successed!",
         "OK=1, NG=0.",
         GaugeColour::Blue},
        {"good on channel 1",
         1,
         {0xFD, 0xF0, 0x06, 0, 0, 0, 0, 0x0D},
         "Successed !",
         "OK=1, NG=0.",
         GaugeColour::Blue},
        {"read protection not set",
         3,
         {0xFD, 0xF0, 0x1E, 0, 0, 0, 0, 0xF5},
         "Error：芯片未设定读保护！",
         "OK=0, NG=1.",
         GaugeColour::Red},
        {"failure code",
         3,
         {0xFD, 0xF0, 0x31, 0, 0, 0, 0, 0xE2},
         "Failed : Error=0x31!",
         "OK=0, NG=1.",
         GaugeColour::Red},
        {"small failure code has two digits", 5, Made(0xF0, 0x0B), "Failed : Error=0x0B!",
         "OK=0, NG=1.", GaugeColour::Red},
    };
    for (const Case& c : cases) {
        for (const bool identified : {false, true}) {
            ReportRig rig;
            rig.core->Channels().MarkIdentified(c.channel, identified);
            // The copy changes only the maximum and is shown again. With 77 instead of the usual
            // 100, the position checked below proves that a final report fills the gauge to its
            // own maximum.
            kx::Gauge g = rig.core->Channel(c.channel).gauge();
            g.maximum = 77;
            rig.core->Channels().ShowGauge(c.channel, g);
            rig.Send(c.channel, c.bytes);
            const bool good = c.colour == GaugeColour::Blue;
            const std::vector<std::string> expected = {
                "Progrmming Completed : " + c.ending, c.counts,
                std::string(">---------- Total OK Number is : ") + (good ? "1" : "0") + ", NG is " +
                    (good ? "0" : "1") + " ----------"};
            EXPECT_EQ(rig.Lines(), expected) << c.what;
            // Offset 10 is the length of a stamp such as "> 14:03:22", so the channel must follow
            // the time directly.
            EXPECT_EQ(rig.host.logged[0].find(" Channel " + std::to_string(c.channel) + ": "), 10u)
                << c.what;
            const auto& ch = rig.core->Channel(c.channel);
            EXPECT_EQ(ch.gauge().position, 77u) << c.what;
            EXPECT_EQ(ch.gauge().colour, c.colour) << c.what;
            EXPECT_EQ(rig.core->Reports().TotalOk(), good ? 1u : 0u) << c.what;
            EXPECT_EQ(rig.core->Reports().TotalNg(), good ? 0u : 1u) << c.what;
            EXPECT_EQ(rig.core->Reports().FinalReports(), 1u) << c.what;
            EXPECT_EQ(ch.Identified(), identified) << "reports leave the channel's state alone";
            EXPECT_FALSE(ch.Busy());
        }
    }
}

TEST(Reports, AnyAlteredByteMakesTheReportVanish) {
    const Report good = {0xFD, 0xF0, 0x06, 0, 0, 0, 0, 0x0D};
    // Send frames the altered bytes with a packet check of their own, so only the report's check
    // byte can give the damage away. Turning 0x06 into 0x07 makes the sum 0x201, no longer a
    // multiple of 256. The loop starts at 1 and leaves the leading 0xFD as it is.
    for (std::size_t i = 1; i < good.size(); ++i) {
        for (const bool identified : {false, true}) {
            ReportRig rig;
            rig.core->Channels().MarkIdentified(2, identified);
            Report bad = good;
            bad[i] ^= 0x01;
            rig.Send(2, bad);
            EXPECT_TRUE(rig.host.logged.empty()) << "byte " << i;
            EXPECT_EQ(rig.core->Reports().TotalOk() + rig.core->Reports().TotalNg(), 0u)
                << "byte " << i;
            EXPECT_EQ(rig.core->Channel(2).gauge().position, 0u) << "byte " << i;
        }
    }
}

TEST(Reports, StageLinesAndGauge) {
    // The expected state after one report. Stages 0x40 and 0x50 show progress + 2 of the report's
    // total, so progress 4 of 128 gives position 6, and they log their line only at progress 0.
    // Only stage 0x10 turns the gauge blue, and the unknown stage 0x99 changes nothing.
    struct Step {
        int channel;
        Report report;
        std::string line;  // empty: no line
        std::uint32_t position, maximum;
        GaugeColour colour;
    };
    const auto red = GaugeColour::Red, blue = GaugeColour::Blue;
    // The gauge starts red (as after a bad chip) with position 9 of 40.
    const Step steps[] = {
        {2, Made(0x20), "Chip Blank Checking....", 50, 100, red},
        {2, Made(0x10), "Start Auto-Programming....", 5, 100, blue},
        {1, Made(0x10), "Initial Programming Interface ....", 5, 100, blue},
        {2, Made(0x30), "Do Chip Erasing....", 50, 100, blue},
        {2, Made(0x40, 0, 0, 128), "Do Main Flash Programming....", 2, 128, blue},
        {2, Made(0x40, 0, 4, 128), "", 6, 128, blue},
        {2, Made(0x50, 0, 0, 4), "Do EEP Data Programming....", 2, 4, blue},
        {2, Made(0x50, 0, 1, 4), "", 3, 4, blue},
        {2, Made(0x70), "Do Main Flash Verification....", 50, 100, blue},
        {2, Made(0x80), "Do EEP Data Verification....", 50, 100, blue},
        {2, Made(0xA0), "Do Chip Option Byte Programming....", 50, 100, blue},
        {2, Made(0x99), "", 50, 100, blue},
    };
    // One rig serves all steps, so their order matters: the blank check must come while channel 2
    // is still red, and the last step expects the position the step before it left.
    ReportRig rig;
    for (int c : {1, 2}) {
        rig.core->Channels().ShowGauge(c, {9, 40, red, true, 0});
    }
    for (const Step& s : steps) {
        const std::size_t before = rig.host.logged.size();
        rig.Send(s.channel, s.report);
        const auto lines = rig.Lines();
        if (s.line.empty()) {
            EXPECT_EQ(lines.size(), before) << std::hex << int(s.report[1]);
        } else {
            // This has to be an ASSERT, because back() below must not be called on an empty list.
            ASSERT_EQ(lines.size(), before + 1) << s.line;
            EXPECT_EQ(lines.back(), s.line);
        }
        const auto& g = rig.core->Channel(s.channel).gauge();
        EXPECT_EQ(g.position, s.position) << s.line;
        EXPECT_EQ(g.maximum, s.maximum) << s.line;
        EXPECT_EQ(g.colour, s.colour) << s.line;
        EXPECT_FALSE(rig.core->Channel(s.channel).Busy());
    }
    EXPECT_EQ(rig.core->Reports().FinalReports(), 0u);
}

TEST(Reports, CountsPerChannelAndOverall) {
    ReportRig rig;
    const struct {
        int channel;
        std::uint8_t result;
    } chips[] = {{1, 6}, {2, 6}, {1, 0x31}, {2, 6}, {8, 0x1E}, {1, 6}};
    // Channel 1 gets results 6, 0x31 and 6, which makes 2 good and 1 bad. With two good chips on
    // channel 2 and one bad on channel 8 the totals are 4 and 2, and all six count towards the
    // next production log.
    for (const auto& chip : chips) rig.Send(chip.channel, Made(0xF0, chip.result));
    EXPECT_EQ(rig.core->Channel(1).OkCount(), 2u);
    EXPECT_EQ(rig.core->Channel(1).NgCount(), 1u);
    EXPECT_EQ(rig.core->Channel(2).OkCount(), 2u);
    EXPECT_EQ(rig.core->Channel(8).NgCount(), 1u);
    EXPECT_EQ(rig.core->Reports().TotalOk(), 4u);
    EXPECT_EQ(rig.core->Reports().TotalNg(), 2u);
    EXPECT_EQ(rig.core->Reports().ReportsSinceSave(), 6u);
    EXPECT_EQ(rig.Lines().back(), ">---------- Total OK Number is : 4, NG is 2 ----------");
}

// Slashes, dashes and colons of the date and time become underscores, since the name must not hold
// path separators. Digits are not padded and a space stays, as in "9_05_07 PM".
TEST(Reports, ProductionLogFileName) {
    const struct {
        const char* date;
        const char* time;
        const char* name;
    } cases[] = {
        {"2024/3/8", "09:05:07", "VarAZ_2024_3_8_09_05_07.log"},
        {"2024-03-08", "9:05:07 PM", "VarAZ_2024_03_08_9_05_07 PM.log"},
        {"12/15/26", "14:03:22", "VarAZ_12_15_26_14_03_22.log"},
    };
    for (const auto& c : cases) EXPECT_EQ(kx::ProductionLogFileName(c.date, c.time), c.name);
}

namespace {

// The lines as a production log holds them.
std::string FileText(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

std::string ReadAll(const fs::path& path) {
    // Binary mode keeps the "\r\n" line ends as they are on disk, so the text can be compared with
    // FileText. A file that cannot be opened gives an empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(Reports, EveryTwoThousandFinalReportsWriteTheProductionLog) {
    ReportRig rig;
    // The name is worked out from the host's clock at each call, so it must be asked for before
    // the clock is moved on to find the file just written.
    auto fileName = [&] {
        return kx::ProductionLogFileName(kx::ShortDate(rig.host.now), kx::LongTime(rig.host.now));
    };
    // Every fifth of these 1999 reports fails, which makes 399 bad and 1600 good; the next one,
    // also good, brings the total to the 1601 expected below. One report short of 2000, no file
    // may exist yet.
    for (int i = 1; i < 2000; ++i) rig.Send(1 + i % 8, Made(0xF0, i % 5 == 0 ? 0x31 : 6));
    EXPECT_EQ(rig.Entries(), 0);
    EXPECT_EQ(rig.core->Reports().ReportsSinceSave(), 1999u);

    rig.Send(3, Made(0xF0, 6));  // the 2000th
    const fs::path first = rig.dir.path() / fileName();
    ASSERT_TRUE(fs::exists(first));
    EXPECT_EQ(rig.core->Reports().ReportsSinceSave(), 0u);
    EXPECT_EQ(rig.core->Reports().LastProductionLog(), first.string());
    // The first production log holds the whole log since start-up.
    const std::vector<std::string> upToFirst = rig.host.logged;
    EXPECT_EQ(ReadAll(first), FileText(upToFirst));
    EXPECT_EQ(upToFirst.back(), ">---------- Total OK Number is : 1601, NG is 399 ----------");
    EXPECT_TRUE(rig.core->Log().Lines().empty()) << "the core lets the saved lines go";
    EXPECT_EQ(rig.Entries(), 1) << "no temporary file stays behind";

    // Stage lines do not count; the 4000th final report writes a file under a new name.
    rig.host.now.tm_min = 4;
    for (int i = 0; i < 1999; ++i) {
        rig.Send(2, Made(0x10));
        rig.Send(2, Made(0xF0, 6));
    }
    EXPECT_EQ(rig.core->Reports().ProductionLogsWritten(), 1u);
    EXPECT_EQ(rig.core->Log().Lines().size(), rig.host.logged.size() - upToFirst.size())
        << "the core keeps the lines since the last production log, and only those";
    rig.Send(2, Made(0xF0, 6));
    EXPECT_EQ(rig.core->Reports().ProductionLogsWritten(), 2u);
    const fs::path second = rig.dir.path() / fileName();
    ASSERT_TRUE(fs::exists(second));
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(rig.core->Reports().FinalReports(), 4000u);
    // The second starts where the first ended; together they are the log, each line once.
    const std::string secondText = ReadAll(second);
    // rfind with start 0 tests only the beginning of the text. The stamp shows the minute set to 4
    // above, so the second file opens with the first line logged after the first file was written.
    EXPECT_EQ(secondText.rfind("> 14:04:22 Channel 2: Start Auto-Programming....\r\n", 0), 0u);
    EXPECT_EQ(ReadAll(first) + secondText, FileText(rig.host.logged));
    EXPECT_EQ(ReadAll(first), FileText(upToFirst)) << "the first file is left as it was";
}

// Two production logs within one second share a name: the second appends to the first.
TEST(Reports, ProductionLogOfTheSameSecondIsAppendedTo) {
    ReportRig rig;
    // The host's clock is not moved between the reports, so both writes work out the same name. A
    // second write that replaced the file would lose the first 2000 reports' lines.
    for (int i = 0; i < 4000; ++i) rig.Send(1 + i % 8, Made(0xF0, 6));
    EXPECT_EQ(rig.core->Reports().ProductionLogsWritten(), 2u);
    const fs::path path = rig.dir.path() / kx::ProductionLogFileName(kx::ShortDate(rig.host.now),
                                                                     kx::LongTime(rig.host.now));
    EXPECT_EQ(ReadAll(path), FileText(rig.host.logged));
    EXPECT_EQ(rig.Entries(), 1);
}

TEST(Reports, ProductionLogThatCannotBeWritten) {
    ReportRig rig;
    // The start directory goes away while the units report.
    std::filesystem::remove_all(rig.dir.path());
    for (int i = 0; i < 2000; ++i) rig.Send(1, Made(0xF0, 6));
    ASSERT_EQ(rig.host.errors.size(), 1u);
    EXPECT_NE(rig.host.errors[0].find("VarAZ_"), std::string::npos) << rig.host.errors[0];
    EXPECT_EQ(rig.core->Reports().TotalOk(), 2000u);
    // The count restarts even though the write failed. The next attempt therefore comes after
    // another 2000 reports, and the user sees one error instead of one for each further report.
    EXPECT_EQ(rig.core->Reports().ReportsSinceSave(), 0u);
    EXPECT_EQ(rig.core->Reports().ProductionLogsWritten(), 0u);

    // The lines it could not take wait for the next production log, which then holds them.
    EXPECT_EQ(rig.core->Log().Lines(), rig.host.logged);
    std::filesystem::create_directories(rig.dir.path());
    for (int i = 0; i < 2000; ++i) rig.Send(1, Made(0xF0, 6));
    EXPECT_EQ(rig.core->Reports().ProductionLogsWritten(), 1u);
    EXPECT_EQ(ReadAll(rig.core->Reports().LastProductionLog()), FileText(rig.host.logged));
}

// The run log file takes a final report's lines at once and an operation's last line on the
// next tick; any other line waits at most the flush interval.
TEST(Reports, RunLogFileIsFlushedAtFinalReportsAndOperationEnds) {
    struct Case {
        const char* what;
        std::function<void(kx::Core&)> log;
        int ticks;  // ticks until the line is on disk
    };
    // A case without a function stands for the final report, which the loop sends itself. The tick
    // count is an upper limit: a line that reaches the disk sooner passes as well.
    const Case cases[] = {
        {"final report", nullptr, 0},
        {"operation end", [](kx::Core& core) { core.Channels().ReportResult(4, 0x31); }, 1},
        {"plain line", [](kx::Core& core) { core.Log().LogLine("plain"); },
         kx::runlog::kFlushTicks},
    };
    for (const Case& c : cases) {
        ReportRig rig;
        // The rig's constructor dropped the lines of its own start-up, so the core is started
        // again here. The lines of this start stay in host.logged, and the run log file must match
        // that list from its first line on.
        rig.core->FormShow(rig.dir.str(), {});
        for (int i = 0; i < 3; ++i) rig.Send(1, Made(0xF0, 6));
        const std::string path = rig.core->Log().RunLogPath();
        ASSERT_FALSE(path.empty()) << c.what;
        if (c.log) {
            c.log(*rig.core);
        } else {
            rig.Send(2, Made(0xF0, 0x1E));
        }
        for (int i = 0; i < c.ticks; ++i) rig.core->Timer1Timer();
        EXPECT_EQ(ReadAll(path), FileText(rig.host.logged)) << c.what;
    }
}
