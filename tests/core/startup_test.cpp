/*
 * Drives the core's start-up and shut-down through a rig of recording fakes. The tests write a
 * settings file where the case needs one, set what the fake host lists as ports, call FormShow on
 * a temporary directory, and then read back channels, port list, gauge layout, log and message
 * boxes. The order matters: the file and the port list must be in place before FormShow, because
 * it reads them, and the timer, hang-up and close calls come after it. Two parameterised suites
 * cover the settings file, one its port and channel lines and one its operator lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fakes.h"

namespace fs = std::filesystem;
using kxtest::CoreRig;
using kxtest::TempDir;

namespace {

// Binary mode keeps the line ends as given, so a case with \r\n really tests \r\n on any platform.
// The temporary stream closes at the end of the statement, so the text is on disk before FormShow
// reads it. A failed open is not reported here.
void WriteFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Collects positions in channel order and skips hidden gauges, so one vector comparison checks how
// many gauges show, where they sit and which order they run in.
std::vector<int> VisibleGaugeTops(kx::Core& core) {
    std::vector<int> tops;
    for (int c = 1; c <= kx::kChannels; ++c) {
        if (core.Channel(c).gauge().visible) tops.push_back(core.Channel(c).gauge().top);
    }
    return tops;
}

// Both layouts step by 19 and end at 450. The four-gauge list equals the last four entries of the
// eight-gauge list, whose extra rows start 76 higher (393 - 317 = 4 * 19).
const std::vector<int> kFourTops = {393, 412, 431, 450};
const std::vector<int> kEightTops = {317, 336, 355, 374, 393, 412, 431, 450};

}  // namespace

struct SettingsCase {
    const char* name;
    const char* ini;                  // nullptr: no settings file
    std::vector<std::string> listed;  // what the port listing finds
    // Expected true only where a DEV line with a usable number was taken from the section. TOTDEV
    // alone leaves it false, and the listed ports are then used instead.
    bool configured;
    int channelCount;
    // Expected items in order. Listed ports come back in plain string order, so COM10 stands
    // before COM3.
    std::vector<std::string> portList;
    std::vector<std::pair<int, std::string>> portNames;  // channel → PortName
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SettingsCase; failures then show the case name.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsFile : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsFile, BindsPortsAndChoosesTheChannelCount) {
    const SettingsCase& c = GetParam();
    TempDir dir;
    // A null ini leaves the file absent, which is a different case from an empty file.
    if (c.ini) WriteFile(dir.path() / "ConfigKxg.ini", c.ini);
    CoreRig rig;
    rig.host.ports = c.listed;
    rig.core->FormShow(dir.str(), {});
    EXPECT_EQ(rig.core->Search().PortsConfigured(), c.configured);
    EXPECT_EQ(rig.core->Channels().Count(), c.channelCount);
    EXPECT_EQ(rig.core->Search().Ports().items, c.portList);
    for (const auto& [channel, name] : c.portNames)
        EXPECT_EQ(rig.core->Channel(channel).PortName(), name);
    // Only a count of exactly 4 gives the short layout. TOTDEV = 12 yields a count of 1, and that
    // case still expects eight gauges and the log height 278.
    EXPECT_EQ(VisibleGaugeTops(*rig.core), c.channelCount == 4 ? kFourTops : kEightTops);
    EXPECT_EQ(rig.core->Layout().logHeight, c.channelCount == 4 ? 356 : 278);
}

// Without configured ports the count follows the listing: four or fewer give 4, five give 8, even
// when TOTDEV=2 is present. With a DEV line, TOTDEV decides by its first digit (12 gives 1, 9 is
// held to 8), and a missing TOTDEV gives 8. The leading "x" or ";" line is needed because a
// heading on the first line is not recognised.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFile,
    ::testing::Values(
        SettingsCase{"NoFileFivePorts",
                     nullptr,
                     {"COM5", "COM3", "COM10", "COM4", "COM7"},
                     false,
                     8,
                     {"COM10", "COM3", "COM4", "COM5", "COM7"},
                     {}},
        SettingsCase{"NoFileFourPorts",
                     nullptr,
                     {"COM3", "COM4", "COM5", "COM6"},
                     false,
                     4,
                     {"COM3", "COM4", "COM5", "COM6"},
                     {}},
        SettingsCase{"FirstLineIsNeverTheHeading",
                     "[Connection]\nDEV1=COM3\n",
                     {"COM9"},
                     false,
                     4,
                     {"COM9"},
                     {{1, ""}}},
        SettingsCase{"TotdevTakesItsFirstDigit",
                     "x\n[Connection]\nTOTDEV = 12\nDEV1=COM3\n",
                     {},
                     true,
                     1,
                     {"COM3"},
                     {{1, "COM3"}}},
        SettingsCase{"LowerCaseComIsUpperCased",
                     "x\n[Connection]\ndev2=com7\n",
                     {},
                     true,
                     8,
                     {"COM7"},
                     {{2, "COM7"}}},
        SettingsCase{
            "LinuxPathKeepsItsCase",
            "; ports\r\n[Connection]\r\nTOTDEV=4\r\nDEV1 = /dev/serial/by-id/usb-Korvex_A1 \r\n"
            "DEV2=/dev/ttyUSB1\r\n",
            {},
            true,
            4,
            {"/dev/serial/by-id/usb-Korvex_A1", "/dev/ttyUSB1"},
            {{1, "/dev/serial/by-id/usb-Korvex_A1"}, {2, "/dev/ttyUSB1"}}},
        SettingsCase{"TotdevAloneIsOverridden",
                     "x\n[Connection]\nTOTDEV=2\n",
                     {"A", "B", "C", "D", "E"},
                     false,
                     8,
                     {"A", "B", "C", "D", "E"},
                     {}},
        SettingsCase{"NoSection", "x\nDEV1=COM3\n", {}, false, 4, {}, {}},
        SettingsCase{"TotdevNineCountsAsEightAndDevNineIsIgnored",
                     "x\n[Connection]\nTOTDEV=9\nDEV9=COM9\nDEV1=COM1\n",
                     {},
                     true,
                     8,
                     {"COM1"},
                     {{1, "COM1"}}}),
    [](const auto& test) { return std::string(test.param.name); });

// Searches for the text anywhere in a line, so the wording and time stamp around it may change
// without breaking the test.
TEST(Startup, IgnoredDevLineIsNamedInTheLog) {
    TempDir dir;
    WriteFile(dir.path() / "ConfigKxg.ini", "x\n[Connection]\nDEV9=COM9\n");
    CoreRig rig;
    rig.core->FormShow(dir.str(), {});
    bool named = false;
    for (const auto& line : rig.host.logged)
        named = named || line.find("DEV9=COM9") != std::string::npos;
    EXPECT_TRUE(named);
}

// With no settings file and no ports the count falls back to 4 and the port box shows a
// placeholder text instead of an item. The log is compared whole, so an added, dropped or
// reordered start-up line fails here, and the time stamps need the rig's clock to stand still.
TEST(Startup, SequenceOnAnEmptyDirectory) {
    TempDir dir;
    CoreRig rig;
    rig.core->FormShow(dir.str(), {});
    EXPECT_TRUE(fs::is_directory(dir.path() / "Log"));
    EXPECT_EQ(rig.core->Search().Ports().text, "无可用的串口");
    EXPECT_EQ(rig.core->Channels().Count(), 4);
    const std::vector<std::string> expected = {
        "",
        "> 14:03:22 Hello Korvex200QTS User! ------ 01/05/24",
        "> 14:03:22 File of \"VozIRID.FWR\" not Found!",
    };
    EXPECT_EQ(rig.host.logged, expected);
    EXPECT_EQ(rig.host.messages.size(), 1u) << "the missing firmware file gets a message box";
    EXPECT_FALSE(rig.core->Firmware().Loaded());
    EXPECT_FALSE(rig.core->Projects().StartedWithProject());
    // FormShow only arms the search; Timer2Timer carries it out.
    EXPECT_TRUE(rig.core->Startup().searchPending);
    EXPECT_TRUE(rig.core->Startup().timer2Enabled);
    EXPECT_EQ(rig.core->Search().InfoPanelCaption(), "Device = ??????");
}

// Only the first argument becomes the project path. The test never creates that file, so the path
// is kept whether or not it can be loaded.
TEST(Startup, ProjectArgumentIsRemembered) {
    TempDir dir;
    CoreRig rig;
    rig.core->FormShow(dir.str(), {"/tmp/job.pkb", "ignored"});
    EXPECT_TRUE(rig.core->Projects().StartedWithProject());
    EXPECT_EQ(rig.core->Projects().ProjectPath(), "/tmp/job.pkb");
}

TEST(Startup, UnreadableSettingsFileStopsStartUpButLeavesTheWindowUsable) {
    TempDir dir;
    fs::create_directory(dir.path() / "ConfigKxg.ini");  // exists, cannot be read as a file
    CoreRig rig;
    rig.host.ports = {"COM1"};
    rig.core->FormShow(dir.str(), {});
    ASSERT_EQ(rig.host.errors.size(), 1u);
    EXPECT_NE(rig.host.errors[0].find("ConfigKxg.ini"), std::string::npos);
    // One sentence: the file, a colon, the reason, one full stop.
    const std::string& box = rig.host.errors[0];
    // The path itself contains a full stop, so the search for the closing one has to begin after
    // this prefix.
    const std::string opening =
        "Cannot open file \"" + (dir.path() / "ConfigKxg.ini").string() + "\": ";
    // rfind with position 0 can match only at the start, which makes this a starts-with test.
    EXPECT_EQ(box.rfind(opening, 0), 0u) << box;
    EXPECT_GT(box.size(), opening.size() + 1) << "a reason follows";
    EXPECT_EQ(box.find('.', opening.size()), box.size() - 1) << box;
    EXPECT_TRUE(rig.core->Search().Ports().items.empty()) << "no port listing after the error";
    EXPECT_FALSE(rig.core->Startup().timer2Enabled) << "no automatic search";
    // Only the initial empty line is logged; the greeting seen in a normal start does not appear.
    EXPECT_EQ(rig.host.logged, std::vector<std::string>{""});
    // No expectation follows these calls: they pass by returning without a crash or an exception.
    rig.core->Log().LogLine("still usable");
    rig.core->Timer1Timer();
    rig.core->FormClose();
}

TEST(Startup, Timer2RunsTheDeferredSearchOnce) {
    TempDir dir;
    CoreRig rig;
    rig.host.ports = {"COM2", "COM1"};
    rig.core->FormShow(dir.str(), {});
    // The third port appears only after FormShow, so finding it in the list proves that the tick
    // listed the ports again.
    rig.host.ports = {"COM2", "COM1", "COM3"};
    rig.core->Timer2Timer();
    EXPECT_FALSE(rig.core->Startup().searchPending);
    EXPECT_FALSE(rig.core->Startup().timer2Enabled);
    EXPECT_EQ(rig.core->Search().Ports().items, (std::vector<std::string>{"COM1", "COM2", "COM3"}))
        << "the ports are listed afresh, without duplicates";
    // Emptying the host's ports makes a second search visible: it would clear the list, so three
    // remaining items mean that none ran.
    rig.host.ports = {};
    rig.core->Timer2Timer();
    EXPECT_EQ(rig.core->Search().Ports().items.size(), 3u) << "later ticks do nothing";
}

TEST(Startup, HangupRemovesTheLostPortsOwnListEntry) {
    TempDir dir;
    CoreRig rig;
    rig.host.ports = {"COM1", "COM2", "COM3"};
    rig.core->FormShow(dir.str(), {});
    // Channel 2 bound to the last entry: the entry at its position (COM2) stays.
    rig.core->Channels().BindPort(2, "COM3");
    // The port array counts from 0 and channels from 1, so channel 2 owns ports[1].
    rig.ports[1].open = true;
    rig.core->Channels().MarkIdentified(2, true);
    rig.core->OnRequestHangup(2);
    EXPECT_FALSE(rig.ports[1].open);
    EXPECT_FALSE(rig.core->Channel(2).Identified());
    EXPECT_EQ(rig.core->Search().Ports().items, (std::vector<std::string>{"COM1", "COM2"}));
    // Channel 3 is bound to the second of two remaining entries, so removal by channel number
    // would miss it. Once the last entry goes, the box text changes to a prompt to connect a
    // device.
    rig.core->Channels().BindPort(1, "COM1");
    rig.core->Channels().BindPort(3, "COM2");
    rig.core->OnRequestHangup(3);
    rig.core->OnRequestHangup(1);
    EXPECT_TRUE(rig.core->Search().Ports().items.empty());
    EXPECT_EQ(rig.core->Search().Ports().text, "请连接设备......");
    rig.core->OnRequestHangup(7);  // nothing bound to it: nothing to remove
    rig.core->OnRequestHangup(0);  // not a channel
}

TEST(Startup, CloseShutsEveryOpenPort) {
    TempDir dir;
    CoreRig rig;
    rig.core->FormShow(dir.str(), {});
    // Index 4 belongs to channel 5, beyond the four channels this start gives, so closing must
    // cover all ports and not just those in use.
    rig.ports[0].open = rig.ports[4].open = true;
    rig.core->SpdBtnExitClick();
    EXPECT_FALSE(rig.ports[0].open);
    EXPECT_FALSE(rig.ports[4].open);
}

TEST(Startup, PortWithoutPermissionIsExplainedOnce) {
    TempDir dir;
    kxtest::RecordingHost host;
    host.portsWithoutPermission = {"/dev/ttyUSB3"};
    // The core receives raw pointers to these ports and a reference to the host, so both are
    // declared before it and are destroyed after it.
    std::array<kxtest::FakePort, kx::kChannels> ports;
    std::array<kx::SerialPort*, kx::kChannels> p{};
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = &ports[i];
    auto core = std::make_unique<kx::Core>(host, p);
    core->FormShow(dir.str(), {});
    core->Timer2Timer();  // lists the ports again
    const auto mentions =
        std::count_if(host.logged.begin(), host.logged.end(), [](const std::string& l) {
            return l.find("/dev/ttyUSB3") != std::string::npos &&
                   l.find("dialout") != std::string::npos;
        });
    // FormShow and the timer tick both meet the port, so a count of 2 would mean the explanation
    // is repeated with each listing.
    EXPECT_EQ(mentions, 1);
}

// Operator mode needs both the settings file's lock and a project named at start; a lock
// without a project says so in the log, and a project that fails to load leaves the station
// locked (it runs no job rather than one made up at the station).
struct LockCase {
    const char* name;
    const char* ini;  // nullptr: no settings file
    std::vector<std::string> args;
    bool locked;
    const char* logged;  // how a log line must end, or nullptr for no line about the lock
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class OperatorLock : public ::testing::TestWithParam<LockCase> {};

// Counts lines containing "Locked" with a capital L, so a message is also caught when it should
// not appear or appears twice.
TEST_P(OperatorLock, NeedsTheFileAndAProject) {
    const LockCase& c = GetParam();
    TempDir dir;
    if (c.ini) WriteFile(dir.path() / "ConfigKxg.ini", c.ini);
    CoreRig rig;
    rig.host.ports = {"COM1"};
    rig.core->FormShow(dir.str(), c.args);
    EXPECT_EQ(rig.core->Startup().locked, c.locked);
    int aboutLock = 0;
    for (const std::string& line : rig.host.logged)
        if (line.find("Locked") != std::string::npos) ++aboutLock;
    if (c.logged == nullptr) {
        EXPECT_EQ(aboutLock, 0);
    } else {
        EXPECT_EQ(aboutLock, 1);
        // Compares only the end of the line, since log lines begin with a time stamp.
        EXPECT_TRUE(std::any_of(rig.host.logged.begin(), rig.host.logged.end(),
                                [&](const std::string& l) { return l.ends_with(c.logged); }));
    }
}

const char* const kLockedIni = "x\n[Operator]\nLocked=1\n";

// None of the named projects exists in the temporary directory, so the lock depends on a project
// being named, not on its loading. An unclear value such as "on" counts as 1 and is reported, so a
// typing slip locks the station rather than opening it.
INSTANTIATE_TEST_SUITE_P(
    Startup, OperatorLock,
    ::testing::Values(
        LockCase{"NoSettingsFile", nullptr, {"job.pkb"}, false, nullptr},
        LockCase{"LockedWithMissingProject", kLockedIni, {"missing.pkb"}, true, nullptr},
        LockCase{"UnlockedWithProject", "x\n[Operator]\nLocked=0\n", {"job.pkb"}, false, nullptr},
        LockCase{"LockedWithoutProject",
                 kLockedIni,
                 {},
                 false,
                 "ConfigKxg.ini: Locked=1 needs a project file on the command line; the job is "
                 "not locked"},
        LockCase{"UnclearValue",
                 "x\n[Operator]\nLocked=on\n",
                 {"job.pkb"},
                 true,
                 "ConfigKxg.ini: Locked takes 0 or 1, \"Locked=on\" read as 1"}),
    [](const auto& test) { return std::string(test.param.name); });
