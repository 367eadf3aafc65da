#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "fakes.h"
#include "log/MessageLog.h"

namespace fs = std::filesystem;
using kxtest::CoreRig;
using kxtest::TempDir;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<fs::path> LogFiles(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
    return files;
}

}  // namespace

TEST(MessageLog, LineFormsCarryTimeAndChannel) {
    CoreRig rig;
    rig.core->Log().LogLine("Hello");
    rig.core->Log().LogChannelLine(5, "操作成功！");
    rig.core->Log().Raw(kx::kSeparatorLine);
    const std::vector<std::string> expected = {
        "> 14:03:22 Hello",
        "> 14:03:22 Channel 5: 操作成功！",
        "...........................................",
    };
    EXPECT_EQ(rig.core->Log().Lines(), expected);
    EXPECT_EQ(rig.host.logged, expected)
        << "every appended line reaches the host as it is appended";
    EXPECT_EQ(std::string(kx::kSeparatorLine).size(), 43u);
}

TEST(MessageLog, RunLogNameReplacesEveryDateAndTimeSeparator) {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 22;
    // C locale: %x is 01/05/24, %X is 14:03:22.
    EXPECT_EQ(kx::RunLogFileName(t), "VozIRID01_05_24_14_03_22.log");
}

// The run log is written only with more than 6 lines, and a second run in the same second
// replaces the first one's file.
TEST(MessageLog, RunLogNeedsMoreThanSixLinesAndReplacesSameSecond) {
    TempDir dir;
    struct Case {
        int lines;
        bool written;
    };
    for (const Case c : {Case{6, false}, Case{7, true}}) {
        CoreRig rig;
        rig.core->FormShow(dir.str(), {});  // writes the empty line, greeting, firmware note
        rig.core->ClearInformation1Click();
        for (int i = 0; i < c.lines; ++i) rig.core->Log().LogLine("line " + std::to_string(i));
        rig.core->FormClose();
        EXPECT_EQ(LogFiles(dir.path() / "Log").size(), c.written ? 1u : 0u) << c.lines << " lines";
        EXPECT_TRUE(rig.host.messages.empty() ||
                    rig.host.messages.back() != "Write Log File error!");
    }

    CoreRig later;
    later.core->FormShow(dir.str(), {});
    later.core->ClearInformation1Click();
    for (int i = 0; i < 9; ++i) later.core->Log().LogChannelLine(2, "again " + std::to_string(i));
    later.core->FormClose();
    const auto files = LogFiles(dir.path() / "Log");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "VozIRID01_05_24_14_03_22.log");
    const std::string text = ReadAll(files[0]);
    EXPECT_EQ(text.find("line 0"), std::string::npos) << "the later run replaced the file";
    EXPECT_EQ(text.rfind("> 14:03:22 Channel 2: again 0\r\n", 0), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 9);
}

TEST(MessageLog, UnwritableRunLogShowsItsBoxAndStillCloses) {
    TempDir dir;
    CoreRig rig;
    rig.core->FormShow(dir.str(), {});
    // Log is a file, not a folder: the run log cannot be created.
    fs::remove_all(dir.path() / "Log");
    std::ofstream(dir.path() / "Log") << "x";
    for (int i = 0; i < 7; ++i) rig.core->Log().LogLine("x");
    rig.core->FormClose();
    ASSERT_FALSE(rig.host.messages.empty());
    EXPECT_EQ(rig.host.messages.back(), "Write Log File error!");
}

namespace {

// The lines as the run log file holds them.
std::string FileText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// A started core whose log was cleared, so that the test decides every line.
struct RunLogRig : CoreRig {
    TempDir dir;
    std::vector<std::string> lines;  // what the log holds
    RunLogRig() {
        core->FormShow(dir.str(), {});
        core->ClearInformation1Click();
    }
    void Log(int n) {
        for (int i = 0; i < n; ++i) {
            core->Log().LogLine("line " + std::to_string(lines.size()));
            lines.push_back(host.logged.back());
        }
    }
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) core->Timer1Timer();
    }
    std::vector<fs::path> Files() const { return LogFiles(dir.path() / "Log"); }
};

}  // namespace

// The file appears with the 7th line, holding all seven, and follows the log from then on.
TEST(RunLogFile, CreatedWithTheSeventhLineAndGrowsWithTheLog) {
    RunLogRig rig;
    rig.Log(6);
    rig.Ticks(kx::runlog::kFlushTicks);
    EXPECT_TRUE(rig.Files().empty()) << "6 lines leave no file";
    rig.Log(1);
    ASSERT_EQ(rig.Files().size(), 1u);
    const fs::path growing = rig.Files()[0];
    EXPECT_EQ(ReadAll(growing), FileText(rig.lines));
    EXPECT_EQ(rig.core->Log().RunLogPath(), growing.string());

    rig.Log(3);
    rig.Ticks(kx::runlog::kFlushTicks);
    EXPECT_EQ(ReadAll(growing), FileText(rig.lines)) << "buffered lines are flushed by the tick";

    // Closed a minute later: the same content under the close time's name, as ever.
    rig.Log(2);
    rig.host.now.tm_min = 4;
    rig.core->FormClose();
    const auto files = rig.Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "VozIRID01_05_24_14_04_22.log");
    EXPECT_EQ(ReadAll(files[0]), FileText(rig.lines));
    EXPECT_TRUE(rig.host.messages.empty() || rig.host.messages.back() != "Write Log File error!");
}

// A file of the creation time's name from another run is not overwritten while this run's
// file grows; the close replaces only a file of the close time's name, as it always did.
TEST(RunLogFile, GrowingFileLeavesAnotherRunsFileAlone) {
    RunLogRig rig;
    std::ofstream(rig.dir.path() / "Log" / "VozIRID01_05_24_14_03_22.log", std::ios::binary)
        << "earlier run\r\n";
    rig.Log(8);
    ASSERT_EQ(rig.Files().size(), 2u);
    EXPECT_EQ(ReadAll(rig.dir.path() / "Log" / "VozIRID01_05_24_14_03_22.log"), "earlier run\r\n");
    rig.host.now.tm_sec = 40;
    rig.core->FormClose();
    EXPECT_EQ(ReadAll(rig.dir.path() / "Log" / "VozIRID01_05_24_14_03_22.log"), "earlier run\r\n");
    EXPECT_EQ(ReadAll(rig.dir.path() / "Log" / "VozIRID01_05_24_14_03_40.log"),
              FileText(rig.lines));
    EXPECT_EQ(rig.Files().size(), 2u);
}

// "Clear Information" empties the log and the file with it: at close the file holds what the
// log holds then, or nothing with 6 lines or fewer.
TEST(RunLogFile, ClearInformationStartsTheFileAfresh) {
    struct Case {
        int after;  // lines logged after the clear
        bool file;
    };
    for (const Case c : {Case{6, false}, Case{7, true}}) {
        RunLogRig rig;
        rig.Log(20);
        rig.Ticks(1);
        ASSERT_EQ(rig.Files().size(), 1u);
        rig.core->ClearInformation1Click();
        EXPECT_TRUE(rig.Files().empty()) << c.after;
        rig.lines.clear();
        rig.Log(c.after);
        rig.host.now.tm_sec = 50;
        rig.core->FormClose();
        const auto files = rig.Files();
        ASSERT_EQ(files.size(), c.file ? 1u : 0u) << c.after;
        if (c.file) {
            EXPECT_EQ(ReadAll(files[0]), FileText(rig.lines));
        }
    }
}

// A run log that cannot be written is reported once, at close (where kxcli looks for it),
// whether it fails at its creation or later, however many lines and ticks follow; the program
// goes on and still closes.
TEST(RunLogFile, WriteErrorIsShownOnce) {
    struct Case {
        const char* what;
        int before;  // lines logged before the Log folder goes away
    };
    std::vector<Case> cases{{"at creation", 0}};
#ifndef _WIN32
    // Windows does not let a folder go while a file in it is open, so the failure of a
    // growing file can only be staged elsewhere.
    cases.push_back({"while growing", 10});
#endif
    for (const Case& c : cases) {
        RunLogRig rig;
        rig.Log(c.before);
        // The folder becomes a file: the growing file's name no longer leads anywhere.
        const fs::path folder = rig.dir.path() / "Log";
        fs::remove_all(folder);
        std::ofstream(folder) << "x";
        for (int i = 0; i < 50; ++i) {
            rig.Log(3);
            rig.Ticks(kx::runlog::kFlushTicks);
        }
        const auto errorBoxes = [&rig] {
            return std::count(rig.host.messages.begin(), rig.host.messages.end(),
                              "Write Log File error!");
        };
        EXPECT_EQ(errorBoxes(), 0) << c.what;
        rig.core->FormClose();
        EXPECT_EQ(errorBoxes(), 1) << c.what;
    }
}
