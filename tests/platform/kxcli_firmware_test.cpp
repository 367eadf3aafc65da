// kxcli's firmware options in-process, on simulated units: --no-upgrade leaves a unit with
// other firmware alone and says so, --firmware names the file the upgrade sends, and the
// identification text of every unit reaches the summary and the events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CliStation.h"
#include "CommandRunner.h"
#include "Console.h"
#include "SimPump.h"
#include "channels/FirmwareFormat.h"
#include "tests/support/SimLink.h"

using namespace kx::cli;
using kxsim::UnitConfig;

namespace {

// The bench of these tests: a station with the given simulated units, to which it adds writing a
// firmware file and running a command line's options and commands in the program's order.
struct Bench : CliStation {
    explicit Bench(std::vector<UnitConfig> units)
        : CliStation("kxcli-firmware", std::move(units), true) {}
    // A firmware file of two blocks in the bench's folder.
    std::string WriteFirmware(const std::string& name, std::uint8_t fill) {
        // Two blocks of 2048 bytes make 4096, all of the same value.
        const std::vector<std::uint8_t> firmware(2 * 2048, fill);
        const std::vector<std::uint8_t> file = kx::fw::Pack(firmware, {});
        const std::string path = (dir / name).string();
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is returned. Binary mode keeps bytes that look like line ends from being
        // translated.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<long>(file.size()));
        return path;
    }
    // The options are applied first, and if that fails its status is returned and no command is
    // started. The test of the bad firmware file rests on this order.
    int Run(const CliOptions& options) {
        const int status = runner->ApplyJobOptions(options);
        if (status != kExitOk) return status;
        return runner->Run(options.commands);
    }
};

UnitConfig OldFirmware() {
    UnitConfig old;
    old.name = "Korvex200OLD";
    old.upgradedName = "Korvex200QTS";
    old.marker = true;
    return old;
}

// Reads the captured output line by line as JSON and keeps the result events in the order printed.
// A line that is not a JSON object parses to an empty one, has no event field and is passed over.
std::vector<QJsonObject> ResultEvents(const std::string& out) {
    std::vector<QJsonObject> results;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const QJsonObject e = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (e["event"] == "result") results.push_back(e);
    }
    return results;
}

struct UpgradeCase {
    const char* what;
    bool noUpgrade;
    bool firmwareOption;  // the file named by --firmware instead of the start directory's
    int status;
    const char* oldUnit;  // the old unit's result word
};

void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.what; }

class KxcliFirmware : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(KxcliFirmware, UpgradeOnIdentificationOnlyWhenAllowed) {
    // The capture begins before the bench is built and ends after the run, so the events printed
    // between are all in the text read back.
    testing::internal::CaptureStdout();
    // Channel 1 is a unit with default settings, for comparison, and channel 2 is the one with
    // other firmware.
    Bench b({UnitConfig{}, OldFirmware()});
    CliOptions options;
    options.noUpgrade = GetParam().noUpgrade;
    if (GetParam().firmwareOption) {
        options.firmware = b.WriteFirmware("elsewhere.fwr", 0x3C);
    } else {
        // Without --firmware the same content is loaded straight into the core under the usual
        // file name, so the two ways differ only in where the firmware comes from.
        ASSERT_TRUE(b.bench->Core().Firmware().LoadFirmware(
            "VozIRID.FWR", kx::fw::Pack(std::vector<std::uint8_t>(2 * 2048, 0x3C), {})));
    }
    options.commands.push_back(CliCommand{"search", {}, {}, {}});
    const int status = b.Run(options);
    const std::vector<QJsonObject> results = ResultEvents(testing::internal::GetCapturedStdout());

    EXPECT_EQ(status, GetParam().status);
    // The first unit succeeds in all four cases, even where the run as a whole ends with
    // kExitNoUnit because of the second.
    EXPECT_EQ(ResultName(b.runner->Outcome(1)), "ok");
    EXPECT_EQ(ResultName(b.runner->Outcome(2)), GetParam().oldUnit);
    // Every channel's identification text is in its result event and in the summary.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["unit"].toString(), "Korvex200QTS");
    // The old name is expected after a successful upgrade too: the event keeps the text the unit
    // was identified by.
    EXPECT_EQ(results[1]["unit"].toString(), "Korvex200OLD");
    const QJsonArray channels = b.Summary(status)["channels"].toArray();
    ASSERT_EQ(channels.size(), 2);
    EXPECT_EQ(channels.at(1).toObject()["unit"].toString(), "Korvex200OLD");
    if (GetParam().noUpgrade) {
        EXPECT_EQ(b.runner->Outcome(2).message, "needs a firmware upgrade: Korvex200OLD");
        EXPECT_EQ(results[1]["result"].toString(), "not-found");
    }
}

// The four combinations of the two flags. The last shows that --no-upgrade wins when a firmware
// file is named as well.
INSTANTIATE_TEST_SUITE_P(
    Searches, KxcliFirmware,
    ::testing::Values(UpgradeCase{"upgrade", false, false, kExitOk, "ok"},
                      UpgradeCase{"firmware option", false, true, kExitOk, "ok"},
                      UpgradeCase{"no upgrade", true, false, kExitNoUnit, "not-found"},
                      UpgradeCase{"no upgrade with firmware option", true, true, kExitNoUnit,
                                  "not-found"}),
    [](const ::testing::TestParamInfo<UpgradeCase>& tp) {
        // The names here hold only letters and spaces, so replacing the spaces is enough for
        // GoogleTest.
        std::string name = tp.param.what;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

TEST(KxcliFirmwareFile, FileThatIsNoFirmwareIsBadInputBeforeAnySearch) {
    testing::internal::CaptureStdout();
    // A unit with old firmware is present, so only the bad file can be what keeps the search from
    // starting.
    Bench b({OldFirmware()});
    const std::string path = (b.dir / "not.fwr").string();
    std::ofstream(path) << "not a firmware file";
    CliOptions options;
    options.firmware = path;
    options.commands.push_back(CliCommand{"search", {}, {}, {}});
    const int status = b.Run(options);
    // The text is not looked at, but the capture has to be ended: GoogleTest allows only one at a
    // time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, kExitBadInput);
    // The channel was never drawn into a run, which shows that the refusal came before the search
    // and not out of it.
    EXPECT_FALSE(b.runner->Outcome(1).involved);
}

}  // namespace
