// The outcomes the core hands to its host: one start and one end per command and channel, each
// just before the log line that tells it, with the job it happened under.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <variant>

#include "fakes.h"
#include "tests/support/SimLink.h"

using kx::Command;
using kx::EndResult;
using kxsim::FaultAction;
using kxsim::RequestKind;
using kxsim::SimBench;
using kxsim::UnitConfig;

namespace {

// A started bench with a chip and an image, whose recordings are emptied so that a test sees just
// what its own command causes. The host keeps the outcomes and the log in separate vectors;
// outcomeLine[i] is the index in logged of the line that comes after outcome i, and loggedChannel
// runs parallel to logged. The helpers below use these indices to pair an outcome with its line.
struct Bench {
    kxtest::TempDir dir;
    std::unique_ptr<SimBench> bench;

    // The configurations may be fewer than the units: Bench({}) still has two units, with default
    // settings.
    explicit Bench(std::vector<UnitConfig> configs, int units = 2) {
        bench = std::make_unique<SimBench>(units, std::move(configs));
        Core().FormShow(dir.str(), {});
        // The search has to be finished before a command is given, since commands go to the units
        // it found.
        Core().Timer2Timer();
        bench->Pump();
        EXPECT_TRUE(Core().Job().SelectChipByName("FU6812L"));
        auto& core = Core();
        std::vector<std::uint8_t> image(core.Job().Settings().FlashEnd + 1);
        for (std::uint32_t a = 0; a < image.size(); ++a)
            image[a] = static_cast<std::uint8_t>(a * 7 + 1);
        // The chip must be selected by now, because the size and the start address come from its
        // settings.
        core.Image().LoadBytes(core.Job().Settings().FlashStart, image);
        // The four vectors are emptied together: outcomeLine holds positions in logged, so
        // emptying the log alone would leave them pointing at the wrong lines.
        Host().outcomes.clear();
        Host().outcomeLine.clear();
        Host().logged.clear();
        Host().loggedChannel.clear();
    }
    kx::Core& Core() { return bench->Core(); }
    kxsim::BenchHost& Host() { return bench->Host(); }

    // Copies the outcomes of one type for one channel, in the order they were told. T needs a
    // channel member, so FileOutcome and ProjectOutcome are picked out by hand in their test.
    template <class T>
    std::vector<T> All(int channel) const {
        std::vector<T> found;
        for (const kx::Outcome& o : bench->Host().outcomes)
            if (const T* t = std::get_if<T>(&o); t != nullptr && t->channel == channel)
                found.push_back(*t);
        return found;
    }
    // The line that follows the outcome of the given kind on the channel.
    template <class T>
    std::string LineAfter(int channel) const {
        const auto& host = bench->Host();
        for (std::size_t i = 0; i < host.outcomes.size(); ++i) {
            const T* t = std::get_if<T>(&host.outcomes[i]);
            // The first match decides; later outcomes of the same type on this channel are not
            // looked at.
            if (t == nullptr || t->channel != channel) continue;
            const std::size_t at = host.outcomeLine[i];
            // An outcome told last, with no line after it, gives an empty string, which differs
            // from the text returned when the outcome itself is absent.
            return at < host.logged.size() ? host.logged[at] : "";
        }
        return "(no outcome)";
    }
    // The channel the line after that outcome was told with; -1 when there is none.
    template <class T>
    int LineChannelAfter(int channel) const {
        // The same walk as in LineAfter, but with the index applied to loggedChannel.
        const auto& host = bench->Host();
        for (std::size_t i = 0; i < host.outcomes.size(); ++i) {
            const T* t = std::get_if<T>(&host.outcomes[i]);
            if (t == nullptr || t->channel != channel) continue;
            const std::size_t at = host.outcomeLine[i];
            return at < host.loggedChannel.size() ? host.loggedChannel[at] : -1;
        }
        return -1;
    }
};

// Binary mode writes the line ends as given on every platform, and the temporary stream closes the
// file before the function returns.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The status matters for FaultAction::Status; rules that drop a reply or hang up leave it at 0.
kxsim::FaultRule Rule(RequestKind kind, FaultAction action, std::uint8_t status = 0) {
    kxsim::FaultRule rule;
    rule.match.kind = kind;
    rule.action = action;
    rule.status = status;
    return rule;
}

struct AutoCase {
    const char* name;
    UnitConfig unit;  // channel 2's unit
    EndResult result;
    // Empty where no status from the unit decided the ending, as with a time-out or a lost port.
    std::optional<std::uint8_t> code;
    const char* lineEnd;  // how the line after the end outcome ends
};

// Lets a changed configuration be written inside an expression, as the parameter list needs. Since
// it takes a plain function pointer, the lambdas passed to it cannot capture.
UnitConfig With(void (*change)(UnitConfig&)) {
    UnitConfig u;
    change(u);
    return u;
}

class AutoOutcomes : public testing::TestWithParam<AutoCase> {};

// Channel 1 has an ordinary unit and must succeed in each case; channel 2 has the unit of the
// case. This checks that an ending on one channel neither disturbs the other nor is reported
// twice.
TEST_P(AutoOutcomes, OneStartAndOneEndPerChannelWhateverEndsIt) {
    const AutoCase& c = GetParam();
    Bench b({UnitConfig{}, c.unit});
    b.Core().AutoSpdBtnClick();
    b.bench->RunUntilIdle(30000);

    for (int channel : {1, 2}) {
        const auto starts = b.All<kx::OperationStarted>(channel);
        // Fatal, since starts[0] is read next. The count of ends is a plain EXPECT, and the at(0)
        // calls further down throw instead of reading an empty vector.
        ASSERT_EQ(starts.size(), 1u) << channel;
        EXPECT_EQ(starts[0].command, Command::Auto);
        EXPECT_EQ(b.All<kx::OperationEnded>(channel).size(), 1u) << channel;
        for (const auto& p : b.All<kx::OperationProgress>(channel)) {
            EXPECT_EQ(p.command, Command::Auto);
            // Progress may reach its maximum but not pass it, so a front end can use the two
            // numbers as a fraction.
            EXPECT_LE(p.position, p.maximum);
        }
    }
    const kx::OperationEnded good = b.All<kx::OperationEnded>(1).at(0);
    EXPECT_EQ(good.result, EndResult::Ok);
    EXPECT_EQ(good.job.port, "SIM1");
    EXPECT_EQ(good.job.unit, "Korvex200QTS");
    EXPECT_EQ(good.job.chip, "FU6812L");
    EXPECT_EQ(good.job.imageCrc16, b.Core().Job().Settings().FlashCrc);
    // The outcome's message is the log line without the time and prefix in front, so the line has
    // to end with it.
    EXPECT_TRUE(b.LineAfter<kx::OperationEnded>(1).ends_with(good.message));

    const kx::OperationEnded end = b.All<kx::OperationEnded>(2).at(0);
    EXPECT_EQ(end.result, c.result);
    // Compares optionals: an expected nullopt fails against any code, so a time-out may not carry
    // a status left from an earlier reply.
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.job.port, "SIM2");
    const std::string line = b.LineAfter<kx::OperationEnded>(2);
    EXPECT_TRUE(line.ends_with(c.lineEnd)) << line;
    EXPECT_TRUE(line.ends_with(end.message)) << line << " / " << end.message;
    // A front end learns the line's channel with the line, whether or not its text says it.
    EXPECT_EQ(b.LineChannelAfter<kx::OperationEnded>(1), 1);
    EXPECT_EQ(b.LineChannelAfter<kx::OperationEnded>(2), 2) << line;
}

// Six ways for an automatic run to end. Both successes carry code 6, a refusing unit passes its
// own status on as the code, and the last two have none. The name in each case becomes part of the
// test's name, so it must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Ends, AutoOutcomes,
    testing::Values(
        AutoCase{"Success", UnitConfig{}, EndResult::Ok, std::uint8_t{6}, "."},
        AutoCase{"NotBlankThenErased", With([](UnitConfig& u) { u.chip.blank = false; }),
                 EndResult::Ok, std::uint8_t{6}, "."},
        AutoCase{"FailingStatus", With([](UnitConfig& u) { u.chip.present = false; }),
                 EndResult::Failed, std::uint8_t{0x0B}, "芯片没有响应！"},
        AutoCase{"VerifyRefused", With([](UnitConfig& u) {
                     // The unit takes part in everything up to the verify and answers that with
                     // 0x31, which must come out unchanged as the code.
                     u.faults.push_back(Rule(RequestKind::Verify, FaultAction::Status, 0x31));
                 }),
                 EndResult::Failed, std::uint8_t{0x31}, "数据校验错误！"},
        AutoCase{"TimedOut", With([](UnitConfig& u) {
                     // The reply to a program block is withheld, so the waiting time runs out on
                     // the core's side and no status exists to report.
                     u.faults.push_back(Rule(RequestKind::ProgramBlock, FaultAction::Drop));
                 }),
                 EndResult::TimedOut, std::nullopt, "操作超时！"},
        AutoCase{"PortLost", With([](UnitConfig& u) {
                     // The port disappears while blocks are being sent. This must be told as its
                     // own kind of ending and not as a time-out.
                     u.faults.push_back(Rule(RequestKind::ProgramBlock, FaultAction::Hangup));
                 }),
                 EndResult::PortLost, std::nullopt, "operation cut off (unit went away)"}),
    [](const testing::TestParamInfo<AutoCase>& test) { return test.param.name; });

TEST(SearchOutcomes, IdentifiedNotFoundAndUnopenedPortsAreTold) {
    UnitConfig stranger;
    // This unit is connected and its port opens, but it gives a name the search does not accept.
    // That is the case of not found with opened set.
    stranger.name = "SomethingElse";
    Bench b({UnitConfig{}, stranger}, 2);
    b.Core().BitBtnFindDevClick();
    b.bench->Pump();
    const auto found = b.All<kx::UnitIdentified>(1);
    // Fatal because found[0] follows; exactly one outcome is expected although the constructor has
    // already searched, as it cleared the earlier ones.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].port, "SIM1");
    EXPECT_EQ(found[0].unit, "Korvex200QTS");
    EXPECT_TRUE(b.LineAfter<kx::UnitIdentified>(1).ends_with(found[0].message));
    const auto missing = b.All<kx::UnitNotFound>(2);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_TRUE(missing[0].opened);
    EXPECT_TRUE(b.LineAfter<kx::UnitNotFound>(2).ends_with(missing[0].message));

    // A port bound to a channel that cannot be opened.
    b.bench->Unplug(2);
    b.bench->Pump();
    {
        // The ports come from the settings file now, so the search does not list afresh.
        const std::string ini = b.dir.str() + "/bound.ini";
        std::ofstream(ini) << "Korvex200QTS\n[Connection]\nTOTDEV=2\nDEV1=SIM1\nDEV2=SIM2\n";
        ASSERT_TRUE(b.Core().Search().ReadSettingsFile(ini));
    }
    // Emptying the outcomes alone is enough here, as the checks below do not look up log lines.
    b.Host().outcomes.clear();
    b.Core().BitBtnFindDevClick();
    // Read without pumping the bench: a port that cannot be opened is told during the click
    // itself, not after waiting for an answer.
    const auto unopened = b.All<kx::UnitNotFound>(2);
    ASSERT_EQ(unopened.size(), 1u);
    EXPECT_FALSE(unopened[0].opened);
    EXPECT_EQ(unopened[0].port, "SIM2");
}

// Covers the commands other than the automatic one. The result is deliberately not checked: the
// verify runs on a chip that was not programmed, and a failed ending must be told once just like a
// good one.
TEST(CommandOutcomes, EachCommandEndsOnceWithItsOwnName) {
    struct Case {
        void (kx::Core::*handler)();
        Command command;
        // How many channels the command uses, counted from channel 1; the four reads work on
        // channel 1 alone.
        int channels;
    };
    const Case cases[] = {
        {&kx::Core::SpdBtnDownLoadClick, Command::Download, 2},
        {&kx::Core::SpdBtnBlankChkClick, Command::BlankCheck, 2},
        {&kx::Core::SpdBtnEraseClick, Command::Erase, 2},
        {&kx::Core::SpdBtnProgClick, Command::Program, 2},
        {&kx::Core::SpdBtnVerifyClick, Command::Verify, 2},
        {&kx::Core::ReadChipCheckSum1Click, Command::ReadChipCrc, 1},
        {&kx::Core::ReadRV32xxChipID1Click, Command::ReadChipId, 1},
        {&kx::Core::ReadAddress1Click, Command::ReadAddress, 1},
        {&kx::Core::ReadChipMemory1Click, Command::ReadMemory, 1},
    };
    for (const Case& c : cases) {
        // A new bench for each command, so neither a programmed chip nor a busy channel carries
        // over to the next row.
        Bench b({});
        (b.Core().*c.handler)();
        b.bench->RunUntilIdle(30000);
        for (int channel = 1; channel <= 2; ++channel) {
            const auto ends = b.All<kx::OperationEnded>(channel);
            // On channels the command does not use there must be no end at all.
            if (channel > c.channels) {
                EXPECT_TRUE(ends.empty());
                continue;
            }
            ASSERT_EQ(ends.size(), 1u) << kx::CommandName(c.command) << " " << channel;
            EXPECT_EQ(ends[0].command, c.command);
            EXPECT_EQ(b.All<kx::OperationStarted>(channel).size(), 1u);
            for (const auto& p : b.All<kx::OperationProgress>(channel))
                EXPECT_LE(p.position, p.maximum) << kx::CommandName(c.command);
        }
    }
}

// The unit works through three chips by itself and reports each. The counts in a final report must
// already include the chip it tells of.
TEST(OfflineOutcomes, FinalReportsCarryTheCountsAfterTheChip) {
    UnitConfig unit;
    unit.results = {6, 0x31, 6};
    unit.chips = 3;
    Bench b({unit}, 1);
    b.Core().StartOfflineProgrm1Click();
    // A fixed number of ticks, because the unit goes on reporting without further commands; 400
    // must cover three chips.
    b.bench->Tick(400);
    std::vector<kx::OfflineReport> finals;
    for (const auto& r : b.All<kx::OfflineReport>(1))
        if (r.stage == 0xF0) finals.push_back(r);
    ASSERT_EQ(finals.size(), 3u);
    // Follows from the results 6, 0x31, 6: the first chip makes it 1 good and 0 bad, the second 1
    // and 1, the third 2 and 1.
    const std::uint32_t ok[] = {1, 1, 2}, ng[] = {0, 1, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(finals[i].ok, ok[i]);
        EXPECT_EQ(finals[i].ng, ng[i]);
        // With a single unit the total equals the channel's own count.
        EXPECT_EQ(finals[i].totalOk, ok[i]);
        EXPECT_EQ(finals[i].job.port, "SIM1");
        // The off-line start leaves the channel without an identified unit, so the job has a port
        // but no unit name.
        EXPECT_EQ(finals[i].job.unit, "");
    }
    EXPECT_EQ(finals[1].result, 0x31);
}

TEST(FileOutcomes, LoadedAndRefusedWithTheReason) {
    Bench b({});
    const std::string good = b.dir.str() + "/good.hex";
    const std::string bad = b.dir.str() + "/bad.hex";
    // The bytes 04, 01, 02, 03 and 04 add up to 0x0E, and the checksum that brings the sum to zero
    // is 0xF2. The bad file has 0xF3 and differs in nothing else.
    WriteText(good, ":0400000001020304F2\n:00000001FF\n");
    WriteText(bad, ":0400000001020304F3\n:00000001FF\n");
    EXPECT_TRUE(b.Core().Image().OpenObjectFile(good));
    EXPECT_FALSE(b.Core().Image().LoadMoreData(bad));
    // One outcome for each call, success or not; the two entries are then taken by position.
    ASSERT_EQ(b.Host().outcomes.size(), 2u);
    const auto& loaded = std::get<kx::FileOutcome>(b.Host().outcomes[0]);
    EXPECT_EQ(loaded.action, kx::FileOutcome::Action::Loaded);
    EXPECT_EQ(loaded.path, good);
    const auto& refused = std::get<kx::FileOutcome>(b.Host().outcomes[1]);
    EXPECT_EQ(refused.action, kx::FileOutcome::Action::Refused);
    EXPECT_NE(refused.reason.find("bad.hex"), std::string::npos);

    const std::string project = b.dir.str() + "/job.pkb";
    EXPECT_TRUE(b.Core().Projects().SaveProject(project));
    EXPECT_TRUE(b.Core().Projects().LoadProject(project));
    // A hex file offered as a project: it must be refused with a reason, like a damaged project
    // would be.
    EXPECT_FALSE(b.Core().Projects().LoadProject(bad));
    std::vector<kx::ProjectOutcome> projects;
    // Picks out the project outcomes, since the two file outcomes from above are still in the
    // vector.
    for (const auto& o : b.Host().outcomes)
        if (const auto* p = std::get_if<kx::ProjectOutcome>(&o)) projects.push_back(*p);
    ASSERT_EQ(projects.size(), 3u);
    EXPECT_EQ(projects[0].action, kx::ProjectOutcome::Action::Saved);
    EXPECT_EQ(projects[1].action, kx::ProjectOutcome::Action::Loaded);
    EXPECT_EQ(projects[2].action, kx::ProjectOutcome::Action::Refused);
    EXPECT_FALSE(projects[2].reason.empty());
}

}  // namespace

TEST(LogOutcomes, EveryLineComesWithTheChannelItTellsOf) {
    // Channel 2 times out: its time-out line names the channel in its own words, without the
    // channel prefix.
    Bench b({UnitConfig{}, With([](UnitConfig& u) {
                 // Dropping the reply to a program block makes channel 2 time out, which gives the
                 // one kind of line whose channel cannot be seen from a prefix.
                 u.faults.push_back(Rule(RequestKind::ProgramBlock, FaultAction::Drop));
             })});
    b.Core().AutoSpdBtnClick();
    b.bench->RunUntilIdle(30000);
    b.Core().Log().LogLine("a line of no channel");
    const auto& host = b.Host();
    // The two vectors are read side by side below, so a line logged without a channel entry would
    // shift the rest.
    ASSERT_EQ(host.logged.size(), host.loggedChannel.size());
    int timeOuts = 0, prefixed = 0, plain = 0;
    for (std::size_t i = 0; i < host.logged.size(); ++i) {
        const std::string& line = host.logged[i];
        // 0 stands for a line that belongs to no channel.
        int expected = 0;
        // "> HH:MM:SS Channel N: text"
        for (int c = 1; c <= kx::kChannels; ++c)
            if (line.find(" Channel " + std::to_string(c) + ": ") == 10) expected = c;
        // Counted before the time-out check changes expected, so that line is counted as a
        // time-out and neither as prefixed nor as plain.
        prefixed += expected != 0;
        if (line.ends_with("芯片 2 ：操作超时！")) {
            expected = 2;
            ++timeOuts;
        }
        plain += expected == 0;
        EXPECT_EQ(host.loggedChannel[i], expected) << line;
    }
    EXPECT_EQ(timeOuts, 1);
    // These two make sure that both kinds of line occurred; otherwise the loop could pass without
    // having tested one of them.
    EXPECT_GT(prefixed, 0);
    EXPECT_GT(plain, 0);  // the separator and the line above
}

TEST(CommandOutcomes, ReadBacksCarryTheBytesTheUnitReturned) {
    UnitConfig unit;
    unit.chip.uid = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
    unit.chip.uidSet = true;
    Bench b({unit}, 1);
    auto& core = b.Core();
    const kx::JobSettings& job = core.Job().Settings();
    // Copied before the reads, because reading the memory overwrites the image in the core. The
    // range includes FlashEnd, hence the + 1.
    const std::vector<std::uint8_t> image(core.Image().Target().begin() + job.FlashStart,
                                          core.Image().Target().begin() + job.FlashEnd + 1);
    // The chip holds the image, so every read has something to show.
    core.AutoSpdBtnClick();
    b.bench->RunUntilIdle(30000);
    ASSERT_EQ(b.All<kx::OperationEnded>(1).at(0).result, EndResult::Ok);
    EXPECT_TRUE(b.All<kx::OperationEnded>(1).at(0).data.empty()) << "programming reads nothing";

    const std::uint32_t readStart = job.FlashStart + 0x40;
    // The answer to the address question: the start as eight hexadecimal digits and the length in
    // decimal. "32" means 32 bytes, as the expected range below shows; taken as hexadecimal it
    // would be 50.
    b.Host().readAddressAnswer = std::make_pair(kx::hex::Hex8(readStart), std::string("32"));
    struct Case {
        void (kx::Core::*handler)();
        Command command;
        // An empty vector marks the CRC read, whose four bytes are checked at the end of the loop
        // instead.
        std::vector<std::uint8_t> bytes;  // empty: checked below
    };
    const Case cases[] = {
        {&kx::Core::ReadRV32xxChipID1Click,
         Command::ReadChipId,
         {unit.chip.uid.begin(), unit.chip.uid.end()}},
        {&kx::Core::ReadAddress1Click,
         Command::ReadAddress,
         {image.begin() + 0x40, image.begin() + 0x40 + 32}},
        {&kx::Core::ReadChipCheckSum1Click, Command::ReadChipCrc, {}},
        {&kx::Core::ReadChipMemory1Click, Command::ReadMemory, image},
    };
    for (const Case& c : cases) {
        // The bytes are the chip's, not what the image held before the read.
        if (c.command == Command::ReadMemory) {
            // Zeros replace the image before the memory read, so the expected bytes can come only
            // from the chip.
            ASSERT_TRUE(core.Image().LoadBytes(job.FlashStart,
                                               std::vector<std::uint8_t>(image.size(), 0x00)));
        }
        // The log is kept, since the message is checked on the outcome itself and not through its
        // line.
        b.Host().outcomes.clear();
        b.Host().outcomeLine.clear();
        (core.*c.handler)();
        b.bench->RunUntilIdle(30000);
        const auto ends = b.All<kx::OperationEnded>(1);
        ASSERT_EQ(ends.size(), 1u) << kx::CommandName(c.command);
        EXPECT_EQ(ends[0].command, c.command);
        ASSERT_EQ(ends[0].result, EndResult::Ok) << kx::CommandName(c.command);
        if (!c.bytes.empty()) {
            EXPECT_EQ(ends[0].data, c.bytes) << kx::CommandName(c.command);
            continue;
        }
        // The CRC read: the chip's CRC16 and the expected one, little-endian, as the line
        // tells them.
        const auto& d = ends[0].data;
        // Two values of two bytes each; the lambda below reads d[at] and d[at + 1] and relies on
        // this size.
        ASSERT_EQ(d.size(), 4u);
        const auto crc = [&d](std::size_t at) {
            // The low byte comes first: 0x34 followed by 0x12 gives 0x1234. Offset 0 is the chip's
            // CRC and offset 2 the expected one.
            return kx::hex::Hex4(static_cast<std::uint32_t>(d[at] | d[at + 1] << 8));
        };
        EXPECT_EQ(ends[0].message, "Read Chip CRC16 is " + crc(0) + "/" + crc(2) + ".");
        EXPECT_EQ(crc(2), kx::hex::Hex4(job.FlashCrc));
    }
}

// Of the results 6, 0x31, 0x1E and 6, the first and the last count as good. Two different failing
// codes show that the decision is not tied to one of them.
TEST(OfflineOutcomes, FinalReportsSayWhetherTheChipIsGood) {
    UnitConfig unit;
    unit.results = {6, 0x31, 0x1E, 6};
    unit.chips = 4;
    Bench b({unit}, 1);
    b.Core().StartOfflineProgrm1Click();
    b.bench->Tick(500);
    std::vector<bool> good;
    for (const auto& r : b.All<kx::OfflineReport>(1)) {
        // A report from an earlier stage must not be marked good, or a front end would count a
        // chip that is still being worked on.
        if (r.stage != kx::kFinalReportStage) {
            EXPECT_FALSE(r.good) << "a stage report is no chip yet";
            continue;
        }
        good.push_back(r.good);
        // The counts go up on the same decision.
        EXPECT_EQ(r.ok + r.ng, good.size());
    }
    EXPECT_EQ(good, (std::vector<bool>{true, false, false, true}));
}

// Each row takes away one thing a command needs and expects a single refusal naming the command
// and the reason, with nothing started.
TEST(CommandOutcomes, ARefusedCommandSaysWhichAndWhy) {
    using Reason = kx::CommandRefused::Reason;
    struct Case {
        const char* what;
        void (kx::Core::*handler)();
        Command command;
        // What the bench is given before the command: a chip, an image, an unreadable input field,
        // a connected unit.
        bool chip, image, badField, units;
        Reason reason;
        const char* box;  // "" for none
    };
    const Case cases[] = {
        {"auto without chip", &kx::Core::AutoSpdBtnClick, Command::Auto, false, true, false, true,
         Reason::NoChip, "请选择并确认芯片型号！"},
        {"auto without image", &kx::Core::AutoSpdBtnClick, Command::Auto, true, false, false, true,
         Reason::NoImage, "请加载目标文件！"},
        {"verify with a bad field", &kx::Core::SpdBtnVerifyClick, Command::Verify, true, true, true,
         true, Reason::SettingsRefused, ""},
        {"erase without units", &kx::Core::SpdBtnEraseClick, Command::Erase, true, true, false,
         false, Reason::NoUnits, ""},
        {"read-id without chip", &kx::Core::ReadRV32xxChipID1Click, Command::ReadChipId, false,
         true, false, true, Reason::NoChip, "请选择并确认芯片型号！"},
        {"read-crc without chip", &kx::Core::ReadChipCheckSum1Click, Command::ReadChipCrc, false,
         true, false, true, Reason::NoChip, "请选择并确认芯片型号！"},
        {"read-memory with a bad field", &kx::Core::ReadChipMemory1Click, Command::ReadMemory, true,
         true, true, true, Reason::SettingsRefused, ""},
    };
    for (const Case& c : cases) {
        kxtest::TempDir dir;
        SimBench bench(1);
        auto& core = bench.Core();
        // Unplugged before start-up, so the search finds no unit and the command has no channel to
        // work on.
        if (!c.units) bench.Unplug(1);
        core.FormShow(dir.str(), {});
        core.Timer2Timer();
        bench.Pump();
        if (c.chip) {
            ASSERT_TRUE(core.Job().SelectChipByName("FU6812L"));
        }
        // Without a chip no image is loaded, even if the row asks for one. In the rows without a
        // chip both are therefore lacking, and the expected NoChip shows that the chip is checked
        // before the image.
        if (c.chip && c.image) {
            const std::vector<std::uint8_t> image(256, 0x5A);
            ASSERT_TRUE(core.Image().LoadBytes(core.Job().Settings().FlashStart, image));
        }
        // Not a number, so the settings cannot be taken over when the command reads the input
        // fields.
        if (c.badField) core.Job().Controls().GainEdit = "12x";
        auto& host = bench.Host();
        host.outcomes.clear();
        host.messages.clear();
        (core.*c.handler)();
        // Gives a wrongly started operation time to show up before the outcomes are examined.
        bench.RunUntilIdle(3000);
        std::vector<kx::CommandRefused> refused;
        bool started = false;
        for (const auto& o : host.outcomes) {
            if (const auto* r = std::get_if<kx::CommandRefused>(&o)) refused.push_back(*r);
            started = started || std::holds_alternative<kx::OperationStarted>(o);
        }
        ASSERT_EQ(refused.size(), 1u) << c.what;
        EXPECT_EQ(refused[0].command, c.command) << c.what;
        EXPECT_EQ(refused[0].reason, c.reason) << c.what;
        // The refusal carries the same text as the message box, and an empty one where no text is
        // expected.
        EXPECT_EQ(refused[0].message, c.box) << c.what;
        EXPECT_FALSE(started) << c.what;
        if (*c.box != 0) {
            // Compared as a whole list, so a second box for the same refusal would fail too.
            EXPECT_EQ(host.messages, std::vector<std::string>{c.box}) << c.what;
        }
    }
}
