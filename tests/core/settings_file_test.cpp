#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "channels/SettingsFile.h"

namespace {

struct ParseCase {
    const char* name;
    std::string text;
    std::optional<int> channelCount;
    std::map<int, std::string> ports;  // channel → bound port; every other channel unbound
    std::vector<std::string> portList;
    std::vector<std::string> ignored;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

const std::string kHead = "Korvex200QTS\n[Connection]\n";

const ParseCase kCases[] = {
    {"Empty", "", std::nullopt, {}, {}, {}},
    {"NoHeading", "Korvex200QTS\nTOTDEV=4\nDEV1=COM3\n", std::nullopt, {}, {}, {}},
    // The first line is skipped unread, even when it is the heading.
    {"HeadingOnFirstLineIsSkipped",
     "[Connection]\nTOTDEV=4\nDEV1=COM3\n",
     std::nullopt,
     {},
     {},
     {}},
    {"HeadingLaterAfterFirstLine",
     "[Connection]\nx\n[Connection]\nDEV1=COM3\n",
     std::nullopt,
     {{1, "COM3"}},
     {"COM3"},
     {}},
    {"HeadingIsCaseSensitive", "x\n[connection]\nDEV1=COM3\n", std::nullopt, {}, {}, {}},
    {"HeadingWithBlanksIsNotTheHeading", "x\n [Connection]\nDEV1=COM3\n", std::nullopt, {}, {}, {}},
    {"LinesBeforeTheHeadingAreIgnored",
     "x\nTOTDEV=4\nDEV1=COM3\n[Connection]\nDEV2=COM4\n",
     std::nullopt,
     {{2, "COM4"}},
     {"COM4"},
     {}},
    {"Typical",
     kHead + "TOTDEV=4\nDEV1=/dev/ttyUSB0\nDEV2=/dev/ttyUSB1\n",
     4,
     {{1, "/dev/ttyUSB0"}, {2, "/dev/ttyUSB1"}},
     {"/dev/ttyUSB0", "/dev/ttyUSB1"},
     {}},
    {"CrLfLines",
     "Korvex200QTS\r\n[Connection]\r\nTOTDEV=8\r\nDEV3=COM5\r\n",
     8,
     {{3, "COM5"}},
     {"COM5"},
     {}},
    // Only one CR goes: a second one stays part of the name.
    {"OnlyOneCrDropped", kHead + "DEV1=COM5\r\r\n", std::nullopt, {{1, "COM5\r"}}, {"COM5\r"}, {}},
    {"LastLineWithoutNewline", kHead + "TOTDEV=4\nDEV1=COM3", 4, {{1, "COM3"}}, {"COM3"}, {}},
    // TOTDEV: the first digit from the sixth character on, whatever stands between.
    {"TotdevAnyCase", kHead + "totDev=4\n", 4, {}, {}, {}},
    {"TotdevDigitAfterText", kHead + "TOTDEV = channels: 4, 8\n", 4, {}, {}, {}},
    {"TotdevOnlyFirstDigit", kHead + "TOTDEV=16\n", 1, {}, {}, {}},
    {"TotdevClampedAtEight", kHead + "TOTDEV=9\n", 8, {}, {}, {}},
    {"TotdevWithoutDigitIsZero", kHead + "TOTDEV=four\n", 0, {}, {}, {}},
    {"TotdevBareIsZero", kHead + "TOTDEV\n", 0, {}, {}, {}},
    {"TotdevDigitRightAfterName", kHead + "TOTDEV7\n", 7, {}, {}, {}},
    {"LastTotdevWins", kHead + "TOTDEV=4\nTOTDEV=8\n", 8, {}, {}, {}},
    {"TotdevMustStartTheLine", kHead + " TOTDEV=4\n", std::nullopt, {}, {}, {}},
    // DEV: the channel is the fourth character alone.
    {"DevAnyCase", kHead + "dev5=COM1\n", std::nullopt, {{5, "COM1"}}, {"COM1"}, {}},
    {"DevChannelDigitOnly", kHead + "DEV12=COM1\n", std::nullopt, {{1, "COM1"}}, {"COM1"}, {}},
    {"DevChannelZeroIgnored", kHead + "DEV0=COM1\n", std::nullopt, {}, {}, {"DEV0=COM1"}},
    {"DevChannelNineIgnored", kHead + "Dev9=COM9\n", std::nullopt, {}, {}, {"Dev9=COM9"}},
    {"DevWithoutChannelIgnored",
     kHead + "DEV\nDEV=COM1\nDEVx=COM2\r\n",
     std::nullopt,
     {},
     {},
     {"DEV", "DEV=COM1", "DEVx=COM2"}},
    {"DevWithoutEqualsBindsEmptyName", kHead + "DEV2 COM4\n", std::nullopt, {{2, ""}}, {""}, {}},
    {"DevEmptyValue", kHead + "DEV2=\n", std::nullopt, {{2, ""}}, {""}, {}},
    {"DevValueTrimmed",
     kHead + "DEV1= \t/dev/ttyACM0 \t\n",
     std::nullopt,
     {{1, "/dev/ttyACM0"}},
     {"/dev/ttyACM0"},
     {}},
    {"DevValueAfterFirstEquals", kHead + "DEV1=a=b\n", std::nullopt, {{1, "a=b"}}, {"a=b"}, {}},
    {"ComNameUpperCased",
     kHead + "DEV1=com7\nDEV2=Com12\n",
     std::nullopt,
     {{1, "COM7"}, {2, "COM12"}},
     {"COM12", "COM7"},
     {}},
    // Only COM followed by digits alone is a COM name.
    {"OtherNamesKeepTheirCase",
     kHead + "DEV1=com\nDEV2=com7a\nDEV3=/dev/ttyusb0\n",
     std::nullopt,
     {{1, "com"}, {2, "com7a"}, {3, "/dev/ttyusb0"}},
     {"/dev/ttyusb0", "com", "com7a"},
     {}},
    // A channel bound twice keeps the last port; the list keeps both.
    {"LaterDevLineWins",
     kHead + "DEV1=COM3\nDEV1=COM4\n",
     std::nullopt,
     {{1, "COM4"}},
     {"COM3", "COM4"},
     {}},
    {"OnePortTwoChannelsListedTwice",
     kHead + "DEV1=COM3\nDEV2=com3\n",
     std::nullopt,
     {{1, "COM3"}, {2, "COM3"}},
     {"COM3", "COM3"},
     {}},
    {"PortListSorted",
     kHead + "DEV1=/dev/b\nDEV2=/dev/a\nDEV3=COM1\n",
     std::nullopt,
     {{1, "/dev/b"}, {2, "/dev/a"}, {3, "COM1"}},
     {"/dev/a", "/dev/b", "COM1"},
     {}},
    {"OtherLinesIgnored",
     kHead + "; DEV1=COM1\n\n[Other]\nDEV8=COM8\n",
     std::nullopt,
     {{8, "COM8"}},
     {"COM8"},
     {}},
    // TOTDEV is read before DEV: "TOTDEV…" never binds a channel.
    {"TotdevIsNotADevLine", kHead + "TOTDEV1=COM1\n", 1, {}, {}, {}},
};

class SettingsFileParser : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SettingsFileParser, ReadsCountPortsAndIgnoredLines) {
    const ParseCase& c = GetParam();
    const kx::SettingsFileContents got = kx::ParseSettingsFile(c.text);
    EXPECT_EQ(got.channelCount, c.channelCount);
    for (int channel = 1; channel <= kx::kChannels; ++channel) {
        const auto want = c.ports.find(channel);
        const auto& bound = got.ports[static_cast<std::size_t>(channel - 1)];
        if (want == c.ports.end()) {
            EXPECT_FALSE(bound.has_value()) << "channel " << channel << ": " << *bound;
        } else {
            EXPECT_EQ(bound, want->second) << "channel " << channel;
        }
    }
    EXPECT_EQ(got.portList, c.portList);
    EXPECT_EQ(got.PortsConfigured(), !c.portList.empty());
    EXPECT_EQ(got.ignoredLines, c.ignored);
}

INSTANTIATE_TEST_SUITE_P(Rules, SettingsFileParser, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace

namespace {

// The operator's section: whether it locks the job, and that its lines never bind a channel.
struct OperatorCase {
    const char* name;
    std::string text;
    bool locked;
    std::vector<std::string> unclear;  // Locked lines reported (and read as locking)
    std::vector<std::string> portList;
};

void PrintTo(const OperatorCase& c, std::ostream* os) { *os << c.name; }

const OperatorCase kOperatorCases[] = {
    {"NoSection", kHead + "DEV1=COM3\nLocked=1\n", false, {}, {"COM3"}},
    {"LockedAfterConnection", kHead + "DEV1=COM3\n[Operator]\nLocked=1\n", true, {}, {"COM3"}},
    {"SectionBeforeConnection",
     "x\n[Operator]\nLocked=1\n[Connection]\nDEV1=COM3\n",
     true,
     {},
     {"COM3"}},
    {"NoConnectionAtAll", "x\n[Operator]\nLocked=1\n", true, {}, {}},
    {"KeyAnyCaseAndBlanks", "x\n[Operator]\n  LOCKED =\t1 \r\n", true, {}, {}},
    {"ZeroUnlocks", "x\n[Operator]\nLocked=0\n", false, {}, {}},
    {"LastLineWins", "x\n[Operator]\nLocked=1\nLocked=0\n", false, {}, {}},
    // A value that is not 0 or 1 locks, and is reported: a typo never unlocks a station.
    {"UnclearValueLocks", "x\n[Operator]\nLocked=yes\n", true, {"Locked=yes"}, {}},
    {"EmptyValueLocks", "x\n[Operator]\nLocked=\n", true, {"Locked="}, {}},
    {"OtherKeysIgnored", "x\n[Operator]\nStation=A1\nLockedOut=1\nLocked\n", false, {}, {}},
    // The heading as the production keys have it: any case, blanks around it, any line
    // (the window writes the section on the first line of a file that had none).
    {"HeadingOnFirstLine", "[Operator]\nLocked=1\n", true, {}, {}},
    {"HeadingAnyCase", "x\n[operator]\nLocked=1\n", true, {}, {}},
    {"HeadingWithBlanks", "x\n  [OPERATOR] \r\nLocked=1\r\n", true, {}, {}},
    {"NotAHeading", "x\n[Operator] x\nLocked=1\n", false, {}, {}},
    // The section runs to the next heading; every section of that name counts.
    {"SectionEndsAtTheNextHeading", "x\n[Operator]\n[Tail]\nLocked=1\n", false, {}, {}},
    {"SecondSectionCounts",
     "x\n[Operator]\nLocked=0\n[Tail]\n[Operator]\nLocked=1\n",
     true,
     {},
     {}},
    // The section ends the connection section: a DEV line in it binds nothing, and a later
    // [Connection] heading opens that section again.
    {"DevLinesInTheSectionBindNothing",
     kHead + "DEV1=COM3\n[Operator]\nDEV2=COM4\nTOTDEV=2\n",
     false,
     {},
     {"COM3"}},
    {"ConnectionAgainAfterTheSection",
     kHead + "DEV1=COM3\n[Operator]\nLocked=1\n[Connection]\nDEV2=COM4\n",
     true,
     {},
     {"COM3", "COM4"}},
    // Outside the section a Locked line means nothing, even under another heading.
    {"LockedUnderAnotherHeading", "x\n[Station]\nLocked=1\n", false, {}, {}},
};

class OperatorSection : public ::testing::TestWithParam<OperatorCase> {};

TEST_P(OperatorSection, LocksOnlyFromItsOwnSection) {
    const OperatorCase& c = GetParam();
    const kx::SettingsFileContents got = kx::ParseSettingsFile(c.text);
    EXPECT_EQ(got.locked, c.locked);
    EXPECT_EQ(got.unclearLockLines, c.unclear);
    EXPECT_EQ(got.portList, c.portList);
    EXPECT_FALSE(got.channelCount.has_value());
    // The start-up lock and the production keys read the same section.
    const kx::OperatorSettings keys = kx::ParseOperatorSection(c.text);
    EXPECT_EQ(keys.locked, c.locked);
    EXPECT_EQ(keys.unclearLockLines, c.unclear);
}

INSTANTIATE_TEST_SUITE_P(Rules, OperatorSection, ::testing::ValuesIn(kOperatorCases),
                         [](const auto& test) { return std::string(test.param.name); });

struct OperatorKeysCase {
    const char* name;
    std::string text;
    std::optional<std::string> station;
    std::string lot;
    std::string operatorName;
    int alarmNg;
    bool locked = false;
};

const OperatorKeysCase kOperatorKeysCases[] = {
    {"no section", "[Connection]\r\nTOTDEV=2\r\n", std::nullopt, "", "", 3},
    {"every key",
     "[Connection]\r\nDEV1=COM3\r\n[Operator]\r\nStation=line-2\r\nLot=L7\r\n"
     "Operator=Mei\r\nAlarmNg=5\r\n",
     "line-2", "L7", "Mei", 5},
    {"any case, blanks, unknown keys", "[operator]\n  station = pc a \nLOCKED=1\nlot=\nAlarmNG=0\n",
     "pc a", "", "", 0, true},
    {"keys of another section", "[Other]\nStation=x\n[Operator]\nLot=A\n", std::nullopt, "A", "",
     3},
    {"an alarm count that is no count", "[Operator]\nAlarmNg=-1\n", std::nullopt, "", "", 3},
    {"an alarm count too large", "[Operator]\nAlarmNg=99999999\n", std::nullopt, "", "", 3},
};

}  // namespace

TEST(OperatorSection, ReadsItsKeysAndLeavesTheRest) {
    for (const OperatorKeysCase& c : kOperatorKeysCases) {
        const kx::OperatorSettings s = kx::ParseOperatorSection(c.text);
        EXPECT_EQ(s.station, c.station) << c.name;
        EXPECT_EQ(s.lot, c.lot) << c.name;
        EXPECT_EQ(s.operatorName, c.operatorName) << c.name;
        EXPECT_EQ(s.alarmNg, c.alarmNg) << c.name;
        EXPECT_EQ(s.locked, c.locked) << c.name;
        EXPECT_EQ(kx::ParseSettingsFile(c.text).locked, c.locked) << c.name;
    }
}

// Written and read back: the same values; the ports, unknown keys and other sections stay.
TEST(OperatorSection, WritingKeepsEveryOtherLine) {
    kx::OperatorSettings settings;
    settings.station = "line-2";
    settings.lot = "L\r\n[Connection]";  // a line break in a value never makes a line
    settings.operatorName = "Mei";
    settings.alarmNg = 0;
    const std::string texts[] = {
        "",
        "[Connection]\r\nTOTDEV=2\r\nDEV1=COM3\r\n",
        "[Connection]\nTOTDEV=2\nDEV1=COM3\n[Operator]\nLocked=1\nstation=old\nStation=older\n"
        "[Tail]\nx=1\n",
    };
    for (const std::string& text : texts) {
        const std::string written = kx::WithOperatorSection(text, settings);
        const kx::OperatorSettings back = kx::ParseOperatorSection(written);
        EXPECT_EQ(back.station, settings.station) << written;
        EXPECT_EQ(back.lot, "L  [Connection]") << written;
        EXPECT_EQ(back.operatorName, "Mei") << written;
        EXPECT_EQ(back.alarmNg, 0) << written;
        const kx::SettingsFileContents before = kx::ParseSettingsFile(text);
        const kx::SettingsFileContents after = kx::ParseSettingsFile(written);
        EXPECT_EQ(after.channelCount, before.channelCount) << written;
        EXPECT_EQ(after.ports, before.ports) << written;
        if (text.find("Locked=1") != std::string::npos) {
            EXPECT_NE(written.find("Locked=1\n"), std::string::npos) << written;
            EXPECT_NE(written.find("[Tail]\nx=1\n"), std::string::npos) << written;
            EXPECT_EQ(written.find("old"), std::string::npos) << written;
        }
        if (text.find("\r\n") != std::string::npos) {
            EXPECT_EQ(written.find_first_of('\n'), written.find("\r\n") + 1) << "line ends kept";
        }
        EXPECT_EQ(kx::WithOperatorSection(written, settings), written) << "idempotent";
    }
}
