// What kxcli's runner says about a whole line, in-process on simulated units: every socket the
// run needs is found, a bad chip a unit reports never ends as a success, the off-line start
// that opens nothing does not wait, and the event stream stays readable at production rate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "CliHost.h"
#include "CliOptions.h"
#include "CommandRunner.h"
#include "Console.h"
#include "SimPump.h"
#include "tests/support/SimLink.h"

using namespace kx::cli;
using kxsim::UnitConfig;

namespace {

// The core with kxcli's host on simulated units "SIM1" … "SIMn"; settings, when given, is
// the text of ConfigKxg.ini in the start directory.
struct Line {
    // The process id keeps test programs that run side by side out of each other's directory.
    // Within one process the path is the same for each Line, so only one may exist at a time.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kxcli-line-" + std::to_string(::getpid()));
    // The order of these members matters. The host takes a reference to the console, and the
    // runner works with the pump, the console, the host and the bench's core. Members are
    // destroyed in reverse, so the runner goes first and nothing it refers to is gone before it.
    SimPump pump;
    Console console{true};
    CliHost host{console};
    // A pointer, because the bench can be built only in the constructor's body, once the units are
    // known and the directory is ready.
    std::unique_ptr<kxsim::SimBench> bench;
    std::unique_ptr<CommandRunner> runner;

    // Sets things up in a fixed order: the settings file and the host's callbacks come before
    // FormShow, which is given the directory. unitsNeeded plays the part of --units, and 0 leaves
    // the runner as it is.
    Line(std::vector<UnitConfig> units, const std::string& settings, int unitsNeeded = 0) {
        // Clears what an earlier run with the same process id may have left, above all an old
        // ConfigKxg.ini, which would bind ports in a case that wants none bound.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        if (!settings.empty()) std::ofstream(dir / "ConfigKxg.ini") << settings;
        // Event times come from the simulated clock, so gaps between events do not depend on how
        // fast the machine is. The lambda keeps a pointer to this object, which must therefore
        // stay where it is.
        console.SetClock([this] { return pump.now; });
        bench = std::make_unique<kxsim::SimBench>(static_cast<int>(units.size()), units, &host);
        std::vector<std::string> usable;
        // Device names count from 1, so the first unit in the list is SIM1.
        for (std::size_t i = 1; i <= units.size(); ++i)
            usable.push_back(kxsim::SimBench::DeviceName(static_cast<int>(i)));
        // Copies the list into the lambda, because the local vector is gone when the constructor
        // returns.
        host.listUsablePorts = [usable] { return usable; };
        host.listPortsWithoutPermission = [] { return std::vector<std::string>{}; };
        // Real waiting is dropped, as time passes only in the pump.
        host.sleep = [](int) {};
        // The pump needs the bench before the runner uses it, and the bench did not exist when the
        // pump was constructed.
        pump.bench = bench.get();
        runner = std::make_unique<CommandRunner>(bench->Core(), host, console, pump);
        runner->SetIdentMs(60000);
        if (unitsNeeded > 0) runner->SetUnitsNeeded(unitsNeeded);
        bench->Core().FormShow(dir.string(), {});
    }
    // Runs while the members are still alive. The error code overload is used because a destructor
    // must not throw, and a directory that cannot be removed is no reason to fail.
    ~Line() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Applies the job options first and runs no command if they are refused, so the status
    // returned is that of the first step to fail.
    int Run(const std::vector<CliCommand>& commands) {
        CliOptions options;
        options.chip = "FU6812L";
        options.file = (dir / "app.hex").string();
        // One record of 16 data bytes, 00 to 0F, and the end record. The last byte is the
        // checksum: length 0x10 plus data 0x78 is 0x88, and 0x100 - 0x88 is 0x78. Changing a data
        // byte means working it out again. The file must be complete before the options naming it
        // are applied.
        std::ofstream(*options.file)
            << ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
        const int status = runner->ApplyJobOptions(options);
        return status != kExitOk ? status : runner->Run(commands);
    }
};

// Leaves the arguments, the count and the seconds empty, for commands that need none of them.
CliCommand Command(const std::string& name) { return CliCommand{name, {}, {}, {}}; }

// Reads the captured stdout as one JSON object per line. A line that is not JSON becomes an empty
// object, which keeps its place in the list but matches none of the event names tested for.
std::vector<QJsonObject> Events(const std::string& out) {
    std::vector<QJsonObject> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        events.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return events;
}

// A port that is there and can be opened but gives no answer, unlike the NOWHERE ports, which
// cannot be opened at all.
UnitConfig Silent() {
    UnitConfig u;
    u.silentFrom = 1;
    return u;
}

// Answers like a unit but under another name, so the search has to tell an answer from the right
// answer.
UnitConfig Stranger() {
    UnitConfig u;
    u.name = "SomethingElse";
    return u;
}

// The bytes the unit reports for its chips, in order. In the cases below 6 is a good chip and 0x31
// a bad one.
UnitConfig Producing(std::vector<std::uint8_t> results) {
    UnitConfig u;
    u.results = std::move(results);
    return u;
}

// A unit that takes its time over every reply: the command waits for it meanwhile.
UnitConfig Slow(std::uint32_t ticks) {
    UnitConfig u;
    u.replyDelay = ticks;
    return u;
}

// Binds channels 1 and 2 by DEV lines. A bound socket is one the run needs, so a silent SIM2 is an
// error here, while on a merely listed port it is not.
const std::string kTwoBound = "[file]\n[Connection]\nDEV1=SIM1\nDEV2=SIM2\n";

struct LineCase {
    const char* what;
    // The position decides the port: the first entry is SIM1, the second SIM2.
    std::vector<UnitConfig> units;
    std::string settings;  // ConfigKxg.ini; empty: none, the ports are listed
    int unitsNeeded;       // --units; 0: not given
    std::vector<CliCommand> commands;
    int status;
    // An empty text is found at position 0 of whatever string is searched, so such a case passes
    // this check without asking anything.
    const char* errHas;  // on stderr ("" for nothing in particular)
    // Need not be the channel named in errHas. For read-crc with SIM2 silent, stderr names channel
    // 2 while the channel checked is 1, which still ends as ok.
    int channel;         // whose result is checked, with the summary's word for it
    std::string_view result;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

class KxcliLine : public ::testing::TestWithParam<LineCase> {};

// Capturing starts before Line is built, so what the constructor prints is caught as well. Stdout
// is fetched only to end its capture. The limit on the simulated clock is what catches a needless
// wait: the off-line start with 3600 seconds would run far past it if it waited for its time to be
// up.
TEST_P(KxcliLine, StatusStderrAndChannelResult) {
    const LineCase& c = GetParam();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Line line(c.units, c.settings, c.unitsNeeded);
    const int status = line.Run(c.commands);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << err;
    EXPECT_NE(err.find(c.errHas), std::string::npos) << err;
    EXPECT_EQ(ResultName(line.runner->Outcome(c.channel)), c.result);
    // An off-line start with nothing to count returns at once, whatever its --seconds.
    EXPECT_LT(line.pump.now, 600000);
}

// Gives a time but no count, so a start that does open a port has only the clock to end it.
CliCommand OfflineFor(double seconds) { return CliCommand{"offline", {}, {}, seconds}; }

// The cases come in pairs where one input decides the status. SIM2 silent fails when a DEV line
// binds it or --units asks for 2, and passes when it is only listed. TOTDEV=1 takes the second DEV
// line out of the search. A chip reporting 0x31 fails a download but not an off-line run, where
// bad chips are part of the count: {0x31, 6} reaches the limit of 2 and ends with status 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, KxcliLine,
    ::testing::Values(
        // ---- every socket the run needs is found ----
        LineCase{"bound socket without an answer",
                 {UnitConfig{}, Silent()},
                 kTwoBound,
                 0,
                 {Command("auto")},
                 kExitNoUnit,
                 "channel 2: no unit found on SIM2 (bound by ConfigKxg.ini)",
                 2,
                 "not-found"},
        LineCase{"bound socket with a unit that is not ours",
                 {UnitConfig{}, Stranger()},
                 kTwoBound,
                 0,
                 {Command("download")},
                 kExitNoUnit,
                 "channel 2: no unit found on SIM2",
                 2,
                 "not-found"},
        LineCase{"bound socket missing in a search alone",
                 {UnitConfig{}, Silent()},
                 kTwoBound,
                 0,
                 {Command("search")},
                 kExitNoUnit,
                 "channel 2: no unit found on SIM2",
                 2,
                 "not-found"},
        LineCase{"bound socket missing for a channel-1 command",
                 {UnitConfig{}, Silent()},
                 kTwoBound,
                 0,
                 {Command("read-crc")},
                 kExitNoUnit,
                 "channel 2: no unit found on SIM2",
                 1,
                 "ok"},
        LineCase{"every bound socket answers",
                 {UnitConfig{}, UnitConfig{}},
                 kTwoBound,
                 0,
                 {Command("auto")},
                 kExitOk,
                 "",
                 2,
                 "ok"},
        LineCase{"socket bound beyond the channel count is not searched",
                 {UnitConfig{}, Silent()},
                 "[file]\n[Connection]\nTOTDEV=1\nDEV1=SIM1\nDEV2=SIM2\n",
                 0,
                 {Command("auto")},
                 kExitOk,
                 "",
                 1,
                 "ok"},
        // The search visits exactly the bound channels, so a gap in the DEV lines costs none.
        LineCase{"bound socket after a gap in the DEV lines",
                 {UnitConfig{}, UnitConfig{}, UnitConfig{}},
                 "[file]\n[Connection]\nDEV1=SIM1\nDEV3=SIM3\n",
                 0,
                 {Command("auto")},
                 kExitOk,
                 "",
                 3,
                 "ok"},
        LineCase{"bound socket silent after a gap in the DEV lines",
                 {UnitConfig{}, UnitConfig{}, Silent()},
                 "[file]\n[Connection]\nDEV1=SIM1\nDEV3=SIM3\n",
                 0,
                 {Command("auto")},
                 kExitNoUnit,
                 "channel 3: no unit found on SIM3",
                 3,
                 "not-found"},
        LineCase{"listed ports: fewer units than --units",
                 {UnitConfig{}, Silent()},
                 "",
                 2,
                 {Command("auto")},
                 kExitNoUnit,
                 "search: 1 of 2 units found (--units 2)",
                 1,
                 "ok"},
        LineCase{"listed ports: as many units as --units",
                 {UnitConfig{}, UnitConfig{}},
                 "",
                 2,
                 {Command("auto")},
                 kExitOk,
                 "",
                 2,
                 "ok"},
        LineCase{"listed ports without --units: a silent port is no fault",
                 {UnitConfig{}, Silent()},
                 "",
                 0,
                 {Command("auto")},
                 kExitOk,
                 "",
                 2,
                 "not-found"},
        LineCase{"off-line start of fewer units than --units",
                 {UnitConfig{}},
                 "",
                 2,
                 {OfflineFor(0.2)},
                 kExitNoUnit,
                 "offline: 1 of 2 units started (--units 2)",
                 1,
                 "ok"},
        // ---- a bad chip a unit reports during a command ----
        // The bad chip of channel 1 is reported while the command still waits for channel 2.
        LineCase{"download that sees a bad chip",
                 {Producing({0x31}), Slow(20)},
                 "",
                 0,
                 {Command("download")},
                 kExitFailed,
                 "channel 1: the unit reported a bad chip during download: Progrmming Completed "
                 ": Failed : Error=0x31!",
                 1,
                 "failed"},
        LineCase{"download whose chips are good",
                 {Producing({6, 6})},
                 "",
                 0,
                 {Command("download")},
                 kExitOk,
                 "",
                 1,
                 "ok"},
        LineCase{"bad chips while offline counts are production",
                 {Producing({0x31, 6})},
                 "",
                 0,
                 {CliCommand{"offline", {}, 2L, 60.0}},
                 kExitOk,
                 "",
                 1,
                 "ok"},
        // ---- an off-line start that opens nothing ----
        LineCase{"off-line start whose every bound port fails to open",
                 {UnitConfig{}},
                 "[file]\n[Connection]\nDEV1=NOWHERE1\nDEV2=NOWHERE2\n",
                 0,
                 {OfflineFor(3600)},
                 kExitNoUnit,
                 "offline: no unit started (no port could be opened)",
                 1,
                 "not-found"}),
    [](const ::testing::TestParamInfo<LineCase>& param) {
        // The descriptions hold spaces, colons and dashes, which gtest does not allow in a test
        // name, so each becomes an underscore.
        std::string name = param.param.what;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return name;
    });

// The summary and the events carry the missing socket as not-found.
TEST(KxcliLineSummary, MissingBoundSocketIsNotFoundInTheSummary) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Line line({UnitConfig{}, Silent()}, kTwoBound);
    const int status = line.Run({Command("auto")});
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // Lies in the Line's own directory and is removed with it, so the file has to be read while
    // line still exists.
    const std::string path = (line.dir / "summary.json").string();
    ASSERT_TRUE(line.runner->WriteSummary(path, status));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const QJsonObject summary =
        QJsonDocument::fromJson(QByteArray::fromStdString(text.str())).object();
    // The status in the summary is the one handed to WriteSummary, not a value the runner works
    // out again.
    EXPECT_EQ(summary["exit_status"].toInt(), kExitNoUnit);
    EXPECT_EQ(summary["totals"].toObject()["not_found"].toInt(), 1);
    // The missing second socket does not cost the first its result: channel 1 carried out auto and
    // is counted as ok.
    EXPECT_EQ(summary["totals"].toObject()["ok"].toInt(), 1);
}

// At full production rate each channel's gauge events come at most every 100 ms, none repeats
// the one before it, and the last one of a command is the bar as it ended.
TEST(KxcliLineEvents, GaugeEventsAreCappedAndTheLastPositionIsSent) {
    // Three units with 40 chips each make 120, exactly the count given to offline below, so that
    // command ends by its count and not by its 600 seconds.
    std::vector<UnitConfig> units(3);
    for (UnitConfig& u : units) {
        u.results = {6, 0x31, 6};
        u.chips = 40;
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Line line(units, "");
    const int status = line.Run({Command("auto"), CliCommand{"offline", {}, 120L, 600.0}});
    // Sent before the capture ends, so the closing event is part of the stream that is checked.
    line.runner->EmitEnd(status);
    const std::vector<QJsonObject> events = Events(testing::internal::GetCapturedStdout());
    testing::internal::GetCapturedStderr();
    // Stands after both captures have ended. A failed ASSERT leaves the test at once, and a
    // capture still open would disturb the tests that follow.
    ASSERT_EQ(status, kExitOk);

    // Kept per channel, because the events of the three channels are mixed in one stream and the
    // rules hold within a channel only.
    std::map<int, QJsonObject> last;  // the channel's previous gauge event
    std::map<int, int> gauges;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const QJsonObject& e = events[i];
        if (e["event"] == "result") {
            // The bar as the command left it was told before the result.
            const int c = e["channel"].toInt();
            // Read from the core after the whole run, so it shows the bar as the last command left
            // it. That is why only the results of offline are compared with it and those of auto
            // are passed over.
            const kx::Gauge& g = line.bench->Core().Channel(c).gauge();
            if (e["command"] == "offline") {
                ASSERT_TRUE(last.count(c)) << c;
                // The event carries the position cut off at the maximum, so the core's own value
                // is limited in the same way before the two are compared.
                EXPECT_EQ(last[c]["position"].toInt(),
                          static_cast<int>(std::min(g.position, g.maximum)));
                EXPECT_EQ(last[c]["maximum"].toInt(), static_cast<int>(g.maximum));
            }
            continue;
        }
        if (e["event"] != "gauge") continue;
        const int c = e["channel"].toInt();
        ++gauges[c];
        // A channel's first gauge event has nothing before it to be compared with.
        if (last.count(c)) {
            const QJsonObject& before = last[c];
            // A repeat means that position, maximum and colour are all the same. A change of
            // colour alone is reason enough for a new event.
            EXPECT_FALSE(e["position"] == before["position"] && e["maximum"] == before["maximum"] &&
                         e["colour"] == before["colour"])
                << "event " << i << " repeats channel " << c << "'s previous one";
            // Closer than 100 ms only for the flush just before the channel's result.
            const bool beforeResult = i + 1 < events.size() && events[i + 1]["event"] == "result" &&
                                      events[i + 1]["channel"].toInt() == c;
            if (!beforeResult) {
                // Times are in seconds. 0.0995 instead of 0.1 leaves half a millisecond for
                // rounding in the written times and in the subtraction.
                EXPECT_GE(e["t"].toDouble() - before["t"].toDouble(), 0.0995)
                    << "event " << i << " of channel " << c;
            }
        }
        // Stored after the checks, or each event would be compared with itself.
        last[c] = e;
    }
    // Makes sure the loop had something to check: with no gauge events at all the rules above
    // would hold trivially.
    for (int c = 1; c <= 3; ++c) EXPECT_GT(gauges[c], 2) << c;
    // Good and bad chips together give the 40 of this unit, so its whole production was counted,
    // including the chips whose gauge events were held back.
    EXPECT_EQ(line.bench->Core().Channel(1).OkCount() + line.bench->Core().Channel(1).NgCount(),
              40u);
}

// --help names every way to exit status 3.
TEST(KxcliLineHelp, ListsEveryCauseOfStatus3) {
    const std::string usage = UsageText();
    // Cuts the text from the entry for status 3 on, so a cause mentioned only before it does not
    // count. If the entry is missing, substr throws and the test fails.
    const std::string three = usage.substr(usage.find("\n  3  "));
    // One of these phrases contains the line break and the indent of the help text, so wrapping
    // that paragraph differently means changing it here.
    for (const char* cause : {"timed out", "went away (lost port)", "port could not be opened",
                              "no unit identified", "DEV line of ConfigKxg.ini", "--units N",
                              "started no channel", "none could be\n       opened",
                              "interrupted (SIGINT/SIGTERM)", "using the start directory"})
        EXPECT_NE(three.find(cause), std::string::npos) << cause;
    EXPECT_NE(usage.find("--units N"), std::string::npos);
}

}  // namespace
