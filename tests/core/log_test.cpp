#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes.h"
#include "shell/MessageLog.h"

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
    rig.core->LogLine("Hello");
    rig.core->LogChannelLine(5, "操作成功！");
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
        for (int i = 0; i < c.lines; ++i) rig.core->LogLine("line " + std::to_string(i));
        rig.core->FormClose();
        EXPECT_EQ(LogFiles(dir.path() / "Log").size(), c.written ? 1u : 0u) << c.lines << " lines";
        EXPECT_TRUE(rig.host.messages.empty() ||
                    rig.host.messages.back() != "Write Log File error!");
    }

    CoreRig later;
    later.core->FormShow(dir.str(), {});
    later.core->ClearInformation1Click();
    for (int i = 0; i < 9; ++i) later.core->LogChannelLine(2, "again " + std::to_string(i));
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
    for (int i = 0; i < 7; ++i) rig.core->LogLine("x");
    rig.core->FormClose();
    ASSERT_FALSE(rig.host.messages.empty());
    EXPECT_EQ(rig.host.messages.back(), "Write Log File error!");
}
