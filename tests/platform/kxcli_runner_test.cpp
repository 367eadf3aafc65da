// kxcli's runner in-process: the core with kxcli's host on simulated units, advanced by a pump
// whose clock moves 10 ms per tick.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "CliStation.h"
#include "CommandRunner.h"
#include "Console.h"
#include "SimPump.h"
#include "channels/FirmwareFormat.h"
#include "records/RecordKeeper.h"
#include "tests/support/SimLink.h"
#include "wire/FrameCodec.h"

using namespace kx::cli;
using kxsim::UnitConfig;

namespace {

// The shared station with two ways to run commands on it: by name alone, or as full commands with
// their arguments. Tests that need other job options or none call the runner directly.
struct Station : CliStation {
    explicit Station(std::vector<UnitConfig> units, bool events = true)
        : CliStation("kxcli-runner", std::move(units), events) {}
    // Builds commands that have nothing but a name and hands them to the overload below.
    int Run(const std::vector<std::string>& names, const char* chip = "FU6812L") {
        std::vector<CliCommand> commands;
        for (const std::string& name : names) commands.push_back(CliCommand{name, {}, {}, {}});
        return Run(commands, chip);
    }
    // Sets the job first and then runs the commands. With a null chip neither chip nor file is
    // set, which is how the tests run a search without a job. Options that are refused end the
    // call with their status, and no command runs.
    int Run(const std::vector<CliCommand>& commands, const char* chip = "FU6812L") {
        CliOptions options;
        if (chip != nullptr) options.chip = chip;
        const std::string image = (dir / "app.hex").string();
        // One record of 16 bytes, 00 to 0F, at address 0, then the end record. Its checksum: 0x10
        // for the length plus 0x78 for the data is 0x88, and 0x100 - 0x88 = 0x78. The temporary
        // stream closes the file before the options are applied.
        std::ofstream(image) << ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
        if (chip != nullptr) options.file = image;
        int status = runner->ApplyJobOptions(options);
        if (status != kExitOk) return status;
        return runner->Run(commands);
    }
};

// Reads the captured output as one JSON object per line. A line that is not JSON becomes an empty
// object, which has no "t" and so fails the time check of the first test.
std::vector<QJsonObject> Events(const std::string& out) {
    std::vector<QJsonObject> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        events.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return events;
}

TEST(KxcliRunner, JudgesEachChannelByItsOutcomeAndEveryEventCarriesItsTime) {
    UnitConfig noChip;
    noChip.chip.present = false;
    // Capturing starts before the station is built, so that whatever it prints while starting up
    // is in the events too.
    testing::internal::CaptureStdout();
    Station s({UnitConfig{}, noChip});
    const int status = s.Run({"auto"});
    const std::vector<QJsonObject> events = Events(testing::internal::GetCapturedStdout());
    // One failed channel decides the status of the whole run, even though channel 1 ended ok.
    EXPECT_EQ(status, kExitFailed);
    EXPECT_EQ(s.runner->Outcome(1).result, kx::EndResult::Ok);
    EXPECT_EQ(s.runner->Outcome(1).unitName, "Korvex200QTS");
    EXPECT_EQ(s.runner->Outcome(2).result, kx::EndResult::Failed);
    EXPECT_EQ(s.runner->Outcome(2).message, kx::ResultText(0x0B));

    double last = 0;
    int gauges = 0;
    for (const QJsonObject& e : events) {
        ASSERT_TRUE(e["t"].isDouble()) << e["event"].toString().toStdString();
        // Equal times are allowed, because the clock stands still within a tick and several events
        // can fall into the same one.
        EXPECT_GE(e["t"].toDouble(), last);
        last = e["t"].toDouble();
        if (e["event"] == "gauge") {
            ++gauges;
            EXPECT_LE(e["position"].toInt(), e["maximum"].toInt());
        }
    }
    EXPECT_GT(gauges, 0);
    EXPECT_GT(last, 0.0);  // the pump's clock moved while the units worked
}

TEST(KxcliRunner, EachChannelsResultFollowsItsLastLineAndTheLinesCarryTheirChannel) {
    UnitConfig slow;
    // Makes the second unit reply later than the first, so that the order of lines and results is
    // checked for channels that do not run in step.
    slow.replyDelay = 3;
    testing::internal::CaptureStdout();
    Station s({UnitConfig{}, slow});
    const int status = s.Run({"auto"});
    const std::vector<QJsonObject> events = Events(testing::internal::GetCapturedStdout());
    EXPECT_EQ(status, kExitOk);
    for (int channel : {1, 2}) {
        // -1 stands for "not seen". Each match overwrites the index, so after the loop lastLine is
        // the channel's final log line, and the result has to come after it. Events without a
        // channel read as 0 and match neither channel.
        std::ptrdiff_t lastLine = -1, result = -1;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const QJsonObject& e = events[i];
            if (e["channel"].toInt() != channel) continue;
            if (e["event"] == "log") lastLine = static_cast<std::ptrdiff_t>(i);
            if (e["event"] == "result") result = static_cast<std::ptrdiff_t>(i);
        }
        ASSERT_GE(lastLine, 0) << channel;
        ASSERT_GT(result, lastLine) << "channel " << channel << " ended before its last line";
        const QJsonObject& line = events[static_cast<std::size_t>(lastLine)];
        // "line" is the log line as printed and "text" is its ending, so a reader of the events
        // can use the text without cutting off what stands before it.
        EXPECT_TRUE(line["line"].toString().endsWith(line["text"].toString()));
        EXPECT_TRUE(line["text"].toString().startsWith("Verify Success"))
            << line["text"].toString().toStdString();
    }
}

TEST(KxcliRunner, SearchStopsWaitingOnceEveryUnitAnswered) {
    UnitConfig stranger;
    // A unit that answers, but under a name the search does not accept. It has to be marked as not
    // found at once, not waited for until the time runs out, and it does not spoil the status of
    // the search.
    stranger.name = "SomethingElse";
    testing::internal::CaptureStdout();
    Station s({UnitConfig{}, stranger});
    const int status = s.Run({"search"});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, kExitOk);
    // The clock counts milliseconds, so at 10 ms a tick the search has to end in fewer than 100
    // ticks.
    EXPECT_LT(s.pump.now, 1000);  // far below the 60 s allowed
    EXPECT_TRUE(s.runner->Outcome(2).notFound);
}

TEST(KxcliRunner, UnitNameIsKeptAfterAnUpgradeDuringTheSearch) {
    UnitConfig old;
    old.name = "Korvex200OLD";
    old.marker = true;
    testing::internal::CaptureStdout();
    Station s({old});
    const std::vector<std::uint8_t> firmware(2 * 2048, 0x3C);  // two blocks
    // The firmware has to be loaded before the run, since the search is where the unit gets
    // upgraded. 2 * 2048 bytes make the two blocks checked below.
    ASSERT_TRUE(s.bench->Core().Firmware().LoadFirmware("VozIRID.FWR", kx::fw::Pack(firmware, {})));
    ASSERT_EQ(s.bench->Core().Firmware().Blocks(), 2);
    const int status = s.Run({"search"}, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, kExitOk);
    EXPECT_EQ(s.runner->Outcome(1).result, kx::EndResult::Ok);
    // The name has to outlive the upgrade in the runner's outcome, and the summary has to show
    // that same name.
    EXPECT_FALSE(s.runner->Outcome(1).unitName.empty());
    EXPECT_EQ(s.Summary(status)["channels"].toArray().at(0).toObject()["unit"].toString(),
              QString::fromStdString(s.runner->Outcome(1).unitName));
}

TEST(KxcliRunner, OfflineWithoutAnyPortEndsAtOnceWithStatusThree) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Station s({UnitConfig{}});
    // No port is left to open. The command asks for an hour of off-line work, so the check that
    // the clock stayed under one second shows that the run did not sit out that hour.
    s.usable.clear();
    CliCommand offline{"offline", {}, {}, 3600.0};
    const int status = s.runner->Run({offline});
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, kExitNoUnit);
    EXPECT_NE(err.find("offline: no unit started"), std::string::npos) << err;
    EXPECT_LT(s.pump.now, 1000);
}

// A port that keeps its last bytes: the unit may never have had the request that ends the
// command (the start request after a download, the off-line start), so whatever the replies
// said, that channel cannot end ok.
TEST(KxcliRunner, AChannelWhosePortKeepsUnsentBytesDoesNotEndOk) {
    // Both commands end with a request that has no later reply to prove it arrived. The off-line
    // run is limited to one second to keep the case short.
    const CliCommand commands[] = {{"auto", {}, {}, {}}, {"offline", {}, {}, 1.0}};
    for (const CliCommand& command : commands) {
        SCOPED_TRACE(command.name);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Station s({UnitConfig{}, UnitConfig{}}, false);
        // Set before the run, so that port 2 still holds 12 bytes when the command is over. Port 1
        // works normally and shows that the trouble stays on its own channel.
        s.bench->Port(2).HoldUnsent(12);
        const int status = s.Run(std::vector<CliCommand>{command});
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // Channel 1 ended ok, yet the run does not: the channel with unsent bytes decides the
        // status.
        EXPECT_EQ(status, kExitNoUnit);
        EXPECT_EQ(s.runner->Outcome(1).result, kx::EndResult::Ok);
        EXPECT_EQ(s.runner->Outcome(2).result, kx::EndResult::TimedOut);
        EXPECT_EQ(s.runner->Outcome(2).message, "the last request was not sent");
        EXPECT_NE(err.find("channel 2: 12 bytes for SIM2 were still unsent after 5 s"),
                  std::string::npos)
            << err;
        const QJsonArray channels = s.Summary(status)["channels"].toArray();
        ASSERT_EQ(channels.size(), 2);
        // The summary's word for the TimedOut outcome above.
        EXPECT_EQ(channels.at(1).toObject()["result"].toString(), "timeout");
    }
}

TEST(KxcliRunner, NamesAnAdapterWithoutPermissionWithTheFix) {
    testing::internal::CaptureStdout();
    // Built without events, so the output is plain text that can be searched for the message.
    Station s({UnitConfig{}}, false);
    s.denied = {"/dev/ttyUSB7"};
    s.Run({"search"}, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Serial port /dev/ttyUSB7 exists but cannot be opened: permission denied"),
              std::string::npos)
        << out;
    // The message also has to name dialout, the group that gives access to serial ports on many
    // Linux systems.
    EXPECT_NE(out.find("dialout"), std::string::npos);
}

// SIGINT or SIGTERM while chips are in the works: the run stops, the close that follows ends
// each chip cut off once, as interrupted, in the record, the summary and the events.
TEST(KxcliRunner, AQuitRecordsTheChipsItCutsOffAsInterrupted) {
    struct Case {
        const char* name;
        CliCommand command;
        int channel;            // the channel whose chip is cut off
        std::string operation;  // its record line's operation
    };
    UnitConfig stuck;  // never answers its first program block: mid-chip when the quit comes
    kxsim::FaultRule drop;
    drop.match.kind = kxsim::RequestKind::ProgramBlock;
    drop.action = kxsim::FaultAction::Drop;
    stuck.faults.push_back(drop);
    UnitConfig oneChip;
    oneChip.chips = 1;
    // In the first case channel 1 programs its chip normally while channel 2 hangs, so just
    // channel 2 is cut off. In the second case both units work off-line, and the test itself
    // starts the chip on channel 1 that is cut off.
    const Case cases[] = {
        {"automatic programming", CliCommand{"auto", {}, {}, {}}, 2, "auto"},
        {"off-line production, a chip begun", CliCommand{"offline", {}, {}, 30.0}, 1, "offline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        Station s(c.operation == "auto" ? std::vector<UnitConfig>{UnitConfig{}, stuck}
                                        : std::vector<UnitConfig>{oneChip, oneChip});
        const std::string recordPath = (s.dir / "r.csv").string();
        kx::records::SystemRecordClock clock;
        // The keeper's messages go to the core's log through the station, so the station has to
        // outlive the keeper. It does, being declared first.
        kx::records::RecordKeeper record(
            kx::records::RecordTarget::FixedFile(recordPath), clock,
            [&s](const std::string& text) { s.bench->Core().Log().LogLine(text); });
        s.runner->SetRecord(&record);
        kx::Core& core = s.bench->Core();
        s.pump.afterTick = [&](std::int64_t now) {
            // The clock moves in steps of 10 ms, so it meets 500 exactly and the quit is requested
            // once, in the middle of the run.
            if (now != 500) return;
            if (c.operation == "offline") {
                // The unit reports the first stage of its next chip, then the quit comes.
                const auto packet = kxsim::InfoPacket(0x10, 0, 0, 0);
                // Room for every packet byte to take two bytes in the frame, plus 7 more.
                // EncodeFrame returns the length it really used, and the buffer is cut to that
                // before it is fed in, so no trailing zeros reach the receiver.
                std::vector<std::uint8_t> frame(2 * packet.size() + 7);
                frame.resize(kx::EncodeFrame(
                    packet.data(), static_cast<std::uint16_t>(packet.size()), frame.data()));
                // Goes in through the runner, the way bytes from a port do. If a check in this
                // function fails it returns from the function alone, without asking for the quit.
                s.runner->OnReceiveData(c.channel, frame.data(), frame.size());
                ASSERT_TRUE(core.Channel(c.channel).ChipBegun());
            } else {
                ASSERT_TRUE(core.Channel(c.channel).Busy());
            }
            s.runner->RequestQuit();
        };
        CliOptions options;
        options.chip = "FU6812L";
        const std::string image = (s.dir / "app.hex").string();
        std::ofstream(image) << ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
        options.file = image;
        ASSERT_EQ(s.runner->ApplyJobOptions(options), kExitOk);
        int status = s.runner->Run({c.command});
        // As kxcli does after its run: the shutdown of the window.
        core.FormClose();
        // The capture is ended after the close, because the lines about the chips cut off are
        // printed by it. The close also has to happen while the record keeper still exists, since
        // it writes their record lines.
        const std::vector<QJsonObject> events = Events(testing::internal::GetCapturedStdout());
        EXPECT_EQ(status, kExitNoUnit);
        EXPECT_FALSE(core.Working());

        std::ifstream in(recordPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<std::string> cut;
        std::istringstream lines(text.str());
        for (std::string line; std::getline(lines, line);)
            if (line.find(",interrupted,") != std::string::npos) cut.push_back(line);
        // Exactly one line: the chip is neither lost nor recorded twice, and the other channel's
        // finished work is not marked as interrupted.
        ASSERT_EQ(cut.size(), 1u) << text.str();
        EXPECT_NE(cut[0].find("," + std::to_string(c.channel) + ","), std::string::npos);
        // Follows the order of the record's columns: operation, result, an empty code, then the
        // message.
        EXPECT_NE(cut[0].find("," + c.operation +
                              ",interrupted,,operation cut off (program "
                              "closing),"),
                  std::string::npos)
            << cut[0];

        EXPECT_EQ(s.runner->Outcome(c.channel).result, kx::EndResult::Interrupted);
        const QJsonObject summary = s.Summary(status);
        EXPECT_EQ(summary["totals"].toObject()["interrupted"].toInt(), 1);
        // The events have to tell it as well, in a log line that carries the channel of the chip
        // cut off.
        bool told = false;
        for (const QJsonObject& e : events)
            told = told || (e["event"] == "log" && e["channel"].toInt() == c.channel &&
                            e["text"] == "operation cut off (program closing)");
        EXPECT_TRUE(told);
    }
}

}  // namespace
