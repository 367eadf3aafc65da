// kxcli against simulated units: kxsim on pseudo-terminals, bound to channels through the
// ConfigKxg.ini it writes into kxcli's start directory.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "Kxcli.h"
#include "platform/PortListing.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::KxcliRun;
using test::SimUnits;

using test::kImageAt;
using test::kImageLength;
using KxcliUnits = test::KxcliUnitsTest;

// The parameter is the number of units to simulate, so one test body covers several bench sizes.
// The temporary directory and the helpers that run kxcli come from the inherited fixture.
class KxcliAuto : public KxcliUnits, public ::testing::WithParamInterface<int> {};

TEST_P(KxcliAuto, ProgramsAndVerifiesEveryUnit) {
    const int units = GetParam();
    // Has to exist before Run, because kxcli reads the settings file naming these pseudo-terminals
    // when it starts. The ASSERT ends the test here, as every later check depends on the units.
    SimUnits sim(units, dir_.path());
    ASSERT_TRUE(sim.ok());

    const KxcliRun run = Run({"--chip", "FU6812L", "--file", "@DIR/image.hex", "auto"});
    // Asserted ahead of the exit code, which means nothing for a process that did not end by
    // itself.
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Channels count from 1. Asking for exactly one line per channel catches a unit verified twice
    // as well as one left out.
    for (int c = 1; c <= units; ++c)
        EXPECT_EQ(run.OutCount("Channel " + std::to_string(c) + ": Verify Success"), 1u) << c;

    const QJsonObject summary = Summary();
    EXPECT_EQ(summary["exit_status"].toInt(), 0);
    EXPECT_EQ(summary["chip"].toString(), "FU6812L");
    ASSERT_EQ(summary["channels"].toArray().size(), units);
    for (int c = 1; c <= units; ++c) {
        const QJsonObject entry = ChannelEntry(c);
        // Channel numbers start at 1 and paths() at 0, so channel 1 must report paths()[0] and
        // channel 8 paths()[7]. A swap of two units would show here even though both were
        // programmed.
        EXPECT_EQ(entry["port"].toString().toStdString(),
                  sim.paths()[static_cast<std::size_t>(c - 1)]);
        EXPECT_EQ(entry["unit"].toString(), "Korvex200QTS");
        EXPECT_EQ(entry["last_operation"].toString(), "auto");
        EXPECT_EQ(entry["result"].toString(), "ok");
    }
    EXPECT_EQ(summary["totals"].toObject()["ok"].toInt(), units);
    // Written in one piece: no temporary file is left beside it.
    for (const auto& file : fs::directory_iterator(dir_.path().toStdString()))
        EXPECT_EQ(file.path().filename().string().find(".tmp"), std::string::npos);
}

// Runs the test twice, once with two units and once with eight.
INSTANTIATE_TEST_SUITE_P(Units, KxcliAuto, ::testing::Values(2, 8));

// The settings file binds channels 1 and 3 only: the search visits exactly those, so the unit
// on channel 3 is found and programmed, and channel 2 is neither searched nor reported.
TEST_F(KxcliUnits, SearchVisitsTheChannelsTheSettingsFileBinds) {
    SimUnits sim(2, dir_.path());
    ASSERT_TRUE(sim.ok());
    // Replaces the settings file and must therefore come after SimUnits and before Run. The second
    // unit moves to DEV3, leaving a gap at 2. The stream is a temporary, closed at the end of the
    // statement, so the whole text is on disk when kxcli starts.
    std::ofstream(Path("ConfigKxg.ini"), std::ios::binary | std::ios::trunc)
        << "bench\n[Connection]\nDEV1=" << sim.paths()[0] << "\nDEV3=" << sim.paths()[1] << "\n";

    const KxcliRun run = Run({"--chip", "FU6812L", "--file", "@DIR/image.hex", "auto"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // An attempt to open a port for a channel with no binding would leave this message even if the
    // run as a whole succeeded.
    EXPECT_EQ(run.err.find("Error opening serial port"), std::string::npos) << run.err;
    EXPECT_EQ(run.OutCount("Channel 1: Verify Success"), 1u);
    EXPECT_EQ(run.OutCount("Channel 3: Verify Success"), 1u);
    EXPECT_FALSE(run.OutHas("Checking Device 2 In"));
    EXPECT_EQ(ChannelEntry(1)["result"].toString(), "ok");
    EXPECT_FALSE(ChannelEntry(1).contains("chipId")) << "no chip ID without a read-id";
    EXPECT_EQ(ChannelEntry(3)["port"].toString().toStdString(), sim.paths()[1]);
    EXPECT_EQ(ChannelEntry(3)["result"].toString(), "ok");
    EXPECT_TRUE(ChannelEntry(2).isEmpty());
}

TEST_F(KxcliUnits, ReadsBackWhatItProgrammed) {
    SimUnits sim(1, dir_.path());
    ASSERT_TRUE(sim.ok());
    // The order of the commands matters: auto comes first so that the reads after it find the
    // image in flash. @DIR stands for the test's directory, which is why chip.bin is later read
    // through Path.
    const KxcliRun run =
        Run({"--chip", "FU6812L", "--file", "@DIR/image.hex", "--read-address", "0x0105,32", "auto",
             "read-address", "read-id", "read-crc", "read-memory", "save-image", "@DIR/chip.bin"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The read-address start is rounded down to 16: 0x0100, the image's first bytes.
    const std::vector<std::uint8_t> image = test::Pattern(kImageLength);
    // The text takes 20 characters, 12 for the address part and 8 for three hex pairs with their
    // spaces, so with its terminator it fits easily.
    char first[64];
    std::snprintf(first, sizeof first, "0x00000100: %02X %02X %02X", image[0], image[1], image[2]);
    EXPECT_TRUE(run.OutHas(first)) << first;
    EXPECT_TRUE(run.OutHas("Channel 1: 芯片 ：UID="));
    // The summary carries the chip ID read, as hex text: the bytes the log line shows.
    const std::string chipId = ChannelEntry(1)["chipId"].toString().toStdString();
    // 24 hex digits are 12 bytes. The loop below takes two digits at a time and relies on this
    // length.
    ASSERT_EQ(chipId.size(), 24u) << chipId;
    std::string spaced;
    // Puts a space after each pair, the last one included: "A1B2" becomes "A1 B2 ". The log line
    // is searched for that spacing, while the summary holds the digits unbroken.
    for (std::size_t i = 0; i < chipId.size(); i += 2) spaced += chipId.substr(i, 2) + " ";
    EXPECT_TRUE(run.OutHas("Channel 1: 芯片 ：UID=" + spaced)) << spaced;
    EXPECT_TRUE(run.OutHas("Channel 1: Read Chip CRC16 is "));
    EXPECT_TRUE(run.OutHas("Channel 1: 芯片 ：Main Flash读取成功！"));
    // The chip's flash, read back over the line, holds the image.
    const std::vector<std::uint8_t> chip = test::ReadBytes(Path("chip.bin"));
    // Must hold before the comparison: std::equal is given no end for the second range and would
    // run past a shorter read-back.
    ASSERT_EQ(chip.size(), 16u * 1024);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.begin() + kImageAt));
}

struct UnitCase {
    const char* what;
    QStringList sim;  // kxsim options for its two units
    QStringList cli;  // kxcli options and commands
    // The rows use 0 when the work succeeded, 1 when a unit reported a failure, 2 when the run was
    // refused for want of a file or chip, and 3 when a unit timed out, vanished or was not found.
    int exitCode;
    // Stays "ok" in the rows with exit status 2: the refusal concerns the run and is not charged
    // to a channel.
    const char* channel1;  // result in the summary
    const char* channel2;
    const char* outputHas;  // in stdout or stderr
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UnitCase. Failures then show the row's text instead of a dump of the struct.
void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.what; }

class KxcliUnitCase : public KxcliUnits, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(KxcliUnitCase, ExitStatusAndChannelResults) {
    const UnitCase& c = GetParam();
    SimUnits sim(2, dir_.path(), c.sim);
    ASSERT_TRUE(sim.ok());
    // Run receives the two paths as one colon-separated argument, in channel order.
    QStringList ports;
    for (const std::string& path : sim.paths()) ports << QString::fromStdString(path);
    const KxcliRun run = Run(c.cli, ports.join(':'));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // A row does not say which stream carries its message, so either one will do.
    EXPECT_TRUE(run.OutHas(c.outputHas) || run.err.find(c.outputHas) != std::string::npos)
        << c.outputHas << "\n"
        << run.err;
    // The status recorded in the summary must match that of the process, which also means a
    // summary is expected from refused and failed runs.
    EXPECT_EQ(Summary()["exit_status"].toInt(), c.exitCode);
    EXPECT_EQ(ChannelEntry(1)["result"].toString().toStdString(), c.channel1);
    EXPECT_EQ(ChannelEntry(2)["result"].toString().toStdString(), c.channel2);
}

// Shared by the rows where only the simulated fault differs, so that a different result can come
// only from the unit.
const QStringList kAuto{"--chip", "FU6812L", "--file", "@DIR/image.hex", "auto"};

// The number before the colon in a simulator option picks the unit: "2:status=verify:0x31" spoils
// unit 2 and channel 1 must still end "ok". With silent-from the value decides the result: 1 gives
// "not-found" since the unit never answers at all, while 2 lets it be found first and gives
// "timeout". Note that --chip sets a unit's state in the first list but names the chip type in the
// second.
INSTANTIATE_TEST_SUITE_P(
    Faults, KxcliUnitCase,
    ::testing::Values(
        UnitCase{"verify fails",
                 {"--fault", "2:status=verify:0x31"},
                 kAuto,
                 1,
                 "ok",
                 "failed",
                 "Channel 2: 数据校验错误！"},
        UnitCase{"reply fails its check",
                 {"--fault", "2:corrupt=program#2"},
                 kAuto,
                 1,
                 "ok",
                 "failed",
                 "Channel 2: 数据包校验错误！"},
        UnitCase{"silent unit",
                 {"--fault", "2:silent-from=2"},
                 kAuto,
                 3,
                 "ok",
                 "timeout",
                 "芯片 2 ：操作超时！"},
        UnitCase{"unplugged mid-way",
                 {"--fault", "2:hangup=program#1"},
                 kAuto,
                 3,
                 "ok",
                 "lost",
                 "channel 2: the unit went away"},
        // Failures of both kinds: the time-out wins over the failed verify.
        UnitCase{"failure and time-out",
                 {"--fault", "1:status=verify:0x31", "--fault", "2:silent-from=3"},
                 kAuto,
                 3,
                 "failed",
                 "timeout",
                 "芯片 2 ：操作超时！"},
        // A socket the settings file binds is needed: programming the others is no success.
        UnitCase{"unit that never answers",
                 {"--fault", "2:silent-from=1"},
                 kAuto,
                 3,
                 "ok",
                 "not-found",
                 "channel 2: no unit found on "},
        UnitCase{"blank check alone on a used chip",
                 {"--chip", "2:not-blank"},
                 {"--chip", "FU6812L", "blank"},
                 1,
                 "ok",
                 "failed",
                 "Channel 2: 芯片 ：芯片不为空！"},
        UnitCase{"auto on a read-protected chip",
                 {"--chip", "1:protected=read"},
                 kAuto,
                 0,
                 "ok",
                 "ok",
                 "Channel 1: 芯片 ：芯片已保护，擦除芯片..."},
        UnitCase{"verify of a blank chip",
                 {},
                 {"--chip", "FU6812L", "--file", "@DIR/image.hex", "verify"},
                 1,
                 "failed",
                 "failed",
                 "Verify Error : Chip CRC16 is "},
        UnitCase{"download then start",
                 {},
                 {"--chip", "FU6812L", "--file", "@DIR/image.hex", "download"},
                 0,
                 "ok",
                 "ok",
                 "Channel 2: 数据下载成功！"},
        UnitCase{"auto without a file",
                 {},
                 {"--chip", "FU6812L", "auto"},
                 2,
                 "ok",
                 "ok",
                 "请加载目标文件！"},
        UnitCase{"auto without a chip", {}, {"auto"}, 2, "ok", "ok", "请选择并确认芯片型号！"},
        UnitCase{"read address of a read-protected chip",
                 {"--chip", "1:protected=read"},
                 {"--chip", "FU6812L", "read-address"},
                 1,
                 "failed",
                 "ok",
                 "芯片已被读保护！"},
        UnitCase{"off-line start",
                 {},
                 {"--chip", "FU6812L", "offline", "--seconds", "0.3"},
                 0,
                 "ok",
                 "ok",
                 "Start Off-Line Programming......"}),
    [](const ::testing::TestParamInfo<UnitCase>& test) {
        // GoogleTest accepts only letters, digits and underscores here, so "failure and time-out"
        // becomes "failure_and_time_out". Names must also be unique, so two rows may not differ in
        // punctuation alone.
        std::string name = test.param.what;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return name;
    });

TEST_F(KxcliUnits, NoUnitAtAllIsExitStatus3) {
    // kxcli could find a real unit on such an adapter, and the result would then depend on the
    // machine.
    if (!ListUsbSerialAdapters().empty()) GTEST_SKIP() << "a USB serial adapter is attached";
    const KxcliRun run = Run({"--chip", "FU6812L", "--file", "@DIR/image.hex", "auto"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("no unit identified"), std::string::npos) << run.err;
    // A summary is expected even though no channel had a unit.
    EXPECT_EQ(Summary()["exit_status"].toInt(), 3);
}

}  // namespace
}  // namespace kx
