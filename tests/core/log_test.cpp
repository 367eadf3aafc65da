#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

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

// The run log is written only with more than 6 lines.
TEST(MessageLog, RunLogNeedsMoreThanSixLines) {
    struct Case {
        int lines;
        bool written;
    };
    for (const Case c : {Case{6, false}, Case{7, true}}) {
        TempDir dir;
        CoreRig rig;
        rig.core->FormShow(dir.str(), {});  // writes the empty line, greeting, firmware note
        rig.core->ClearInformation1Click();
        for (int i = 0; i < c.lines; ++i) rig.core->Log().LogLine("line " + std::to_string(i));
        rig.core->FormClose();
        EXPECT_EQ(LogFiles(dir.path() / "Log").size(), c.written ? 1u : 0u) << c.lines << " lines";
        EXPECT_TRUE(rig.host.messages.empty() ||
                    rig.host.messages.back() != "Write Log File error!");
    }
}

// No run log replaces another: runs that close within the same second (one after the other,
// or side by side) each keep their own file, the later ones under "-2", "-3" … of the name.
TEST(MessageLog, RunsClosingInTheSameSecondEachKeepTheirRunLog) {
    struct Case {
        const char* what;
        int runs;
        bool sideBySide;  // all started before the first closes
    };
    const Case cases[] = {
        {"two runs one after the other", 2, false},
        {"three runs one after the other", 3, false},
        {"three runs side by side", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::unique_ptr<CoreRig>> rigs;
        auto run = [&](int r) {
            auto rig = std::make_unique<CoreRig>();
            rig->core->FormShow(dir.str(), {});
            rig->core->ClearInformation1Click();
            for (int i = 0; i < 7 + r; ++i)
                rig->core->Log().LogLine("run " + std::to_string(r) + " line " + std::to_string(i));
            rigs.push_back(std::move(rig));
        };
        for (int r = 0; r < c.runs; ++r) {
            run(r);
            if (!c.sideBySide) rigs.back()->core->FormClose();
        }
        if (c.sideBySide)
            for (auto& rig : rigs) rig->core->FormClose();
        std::vector<std::string> names;
        for (const fs::path& file : LogFiles(dir.path() / "Log")) {
            names.push_back(file.filename().string());
            // One run's lines per file, all of them.
            const std::string text = ReadAll(file);
            const auto at = text.find("> 14:03:22 run ");
            ASSERT_NE(at, std::string::npos) << text;
            const int r = text[at + 15] - '0';
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7 + r) << file;
            EXPECT_EQ(text.find("run " + std::to_string(r == 0 ? 1 : 0) + " "), std::string::npos);
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected{"VozIRID01_05_24_14_03_22.log"};
        for (int r = 2; r <= c.runs; ++r)
            expected.push_back("VozIRID01_05_24_14_03_22-" + std::to_string(r) + ".log");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        for (auto& rig : rigs)
            EXPECT_EQ(std::count(rig->host.messages.begin(), rig->host.messages.end(),
                                 "Write Log File error!"),
                      0);
    }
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

// "Clear Information" empties the log and closes the run log file written so far under its
// own name; the lines after it start a new file once there are more than 6 of them.
TEST(RunLogFile, ClearInformationKeepsTheFileWrittenSoFar) {
    struct Case {
        int after;  // lines logged after the clear
        bool second;
    };
    for (const Case c : {Case{6, false}, Case{7, true}}) {
        SCOPED_TRACE(c.after);
        RunLogRig rig;
        rig.Log(20);
        rig.Ticks(1);
        ASSERT_EQ(rig.Files().size(), 1u);
        const fs::path first = rig.Files()[0];
        rig.Log(2);  // still in memory: the clear writes them out
        const std::string firstText = FileText(rig.lines);
        rig.core->ClearInformation1Click();
        ASSERT_EQ(rig.Files().size(), 1u);
        EXPECT_EQ(rig.Files()[0], first) << "kept under the name it was made with";
        EXPECT_EQ(ReadAll(first), firstText);
        EXPECT_EQ(rig.core->Log().RunLogPath(), "");
        rig.lines.clear();
        rig.Log(c.after);
        rig.host.now.tm_sec = 50;
        rig.core->FormClose();
        const auto files = rig.Files();
        ASSERT_EQ(files.size(), c.second ? 2u : 1u);
        EXPECT_EQ(ReadAll(first), firstText);
        if (c.second) {
            EXPECT_EQ(ReadAll(rig.dir.path() / "Log" / "VozIRID01_05_24_14_03_50.log"),
                      FileText(rig.lines));
        }
        EXPECT_EQ(
            std::count(rig.host.messages.begin(), rig.host.messages.end(), "Write Log File error!"),
            0);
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

// While the Log folder cannot be written the run log keeps its lines waiting, at most
// kMaxWaitingLines of them; later lines are counted and left out, with one log line. A folder
// that can be written again gets every waiting line, the count of those left out where they
// are missing, and the lines after; the close then shows the box only when lines were lost.
TEST(RunLogFile, UnwritableFolderKeepsABoundedNumberOfLinesWaiting) {
    struct Case {
        const char* what;
        std::size_t blocked;  // lines logged while the folder cannot be written
    };
    const Case cases[] = {
        {"a short gap loses nothing", 40},
        {"a long gap keeps the first lines and counts the rest", kx::runlog::kMaxWaitingLines + 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunLogRig rig;
        const fs::path folder = rig.dir.path() / "Log";
        fs::remove_all(folder);
        std::ofstream(folder) << "x";
        rig.lines.reserve(c.blocked + 10);
        rig.Log(static_cast<int>(c.blocked));
        rig.Ticks(kx::runlog::kFlushTicks);
        const std::size_t kept = std::min(c.blocked, kx::runlog::kMaxWaitingLines);
        // The one line that says so is itself past the bound.
        const std::uint64_t dropped = c.blocked > kept ? c.blocked - kept + 1 : 0;
        EXPECT_EQ(rig.core->Log().RunLogWaitingLines(), kept);
        EXPECT_EQ(rig.core->Log().RunLogDroppedLines(), dropped);
        const auto told = std::count_if(
            rig.host.logged.begin(), rig.host.logged.end(), [](const std::string& line) {
                return line.find(
                           "Cannot write the run log file: 100000 lines wait for it, later "
                           "lines are left out and counted.") != std::string::npos;
            });
        EXPECT_EQ(told, dropped > 0 ? 1 : 0);

        fs::remove(folder);
        fs::create_directory(folder);
        rig.Ticks(kx::runlog::kFlushTicks);
        EXPECT_EQ(rig.core->Log().RunLogWaitingLines(), 0u);
        rig.Log(3);
        rig.host.now.tm_sec = 59;
        rig.core->FormClose();

        std::vector<std::string> expected(rig.lines.begin(),
                                          rig.lines.begin() + static_cast<long>(kept));
        if (dropped > 0)
            expected.push_back("Run log file: " + std::to_string(dropped) +
                               " lines are missing here; the Log folder could not be written.");
        expected.insert(expected.end(), rig.lines.end() - 3, rig.lines.end());
        const auto files = rig.Files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(ReadAll(files[0]) == FileText(expected));
        EXPECT_EQ(
            std::count(rig.host.messages.begin(), rig.host.messages.end(), "Write Log File error!"),
            dropped > 0 ? 1 : 0);
    }
}

#ifndef _WIN32
// A write of the run log that stops short (a full disk; here the file size limit) is cut back
// to the last whole line, and the lines it held wait for the next try.
TEST(RunLogFile, AWriteCutShortLeavesOnlyWholeLines) {
    RunLogRig rig;
    rig.Log(7);
    ASSERT_EQ(rig.Files().size(), 1u);
    const fs::path file = rig.Files()[0];
    const std::string whole = ReadAll(file);
    ASSERT_EQ(whole, FileText(rig.lines));

    rig.Log(3);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = whole.size() + 10;  // room for part of the next line only
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    rig.Ticks(kx::runlog::kFlushTicks);
    const std::string cut = ReadAll(file);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(cut, whole);
    EXPECT_EQ(rig.core->Log().RunLogWaitingLines(), 3u);

    rig.Ticks(kx::runlog::kFlushTicks);
    EXPECT_EQ(ReadAll(file), FileText(rig.lines)) << "the waiting lines follow, whole";
    rig.core->FormClose();
    EXPECT_EQ(
        std::count(rig.host.messages.begin(), rig.host.messages.end(), "Write Log File error!"), 0);
}
#endif
