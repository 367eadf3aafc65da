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

struct Bench {
    kxtest::TempDir dir;
    std::unique_ptr<SimBench> bench;

    explicit Bench(std::vector<UnitConfig> configs, int units = 2) {
        bench = std::make_unique<SimBench>(units, std::move(configs));
        Core().FormShow(dir.str(), {});
        Core().Timer2Timer();
        bench->Pump();
        EXPECT_TRUE(Core().Job().SelectChipByName("FU6812L"));
        auto& core = Core();
        std::vector<std::uint8_t> image(core.Job().Settings().FlashEnd + 1);
        for (std::uint32_t a = 0; a < image.size(); ++a)
            image[a] = static_cast<std::uint8_t>(a * 7 + 1);
        core.Image().LoadBytes(core.Job().Settings().FlashStart, image);
        Host().outcomes.clear();
        Host().outcomeLine.clear();
        Host().logged.clear();
    }
    kx::Core& Core() { return bench->Core(); }
    kxsim::BenchHost& Host() { return bench->Host(); }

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
            if (t == nullptr || t->channel != channel) continue;
            const std::size_t at = host.outcomeLine[i];
            return at < host.logged.size() ? host.logged[at] : "";
        }
        return "(no outcome)";
    }
};

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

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
    std::optional<std::uint8_t> code;
    const char* lineEnd;  // how the line after the end outcome ends
};

UnitConfig With(void (*change)(UnitConfig&)) {
    UnitConfig u;
    change(u);
    return u;
}

class AutoOutcomes : public testing::TestWithParam<AutoCase> {};

TEST_P(AutoOutcomes, OneStartAndOneEndPerChannelWhateverEndsIt) {
    const AutoCase& c = GetParam();
    Bench b({UnitConfig{}, c.unit});
    b.Core().AutoSpdBtnClick();
    b.bench->RunUntilIdle(30000);

    for (int channel : {1, 2}) {
        const auto starts = b.All<kx::OperationStarted>(channel);
        ASSERT_EQ(starts.size(), 1u) << channel;
        EXPECT_EQ(starts[0].command, Command::Auto);
        EXPECT_EQ(b.All<kx::OperationEnded>(channel).size(), 1u) << channel;
        for (const auto& p : b.All<kx::OperationProgress>(channel)) {
            EXPECT_EQ(p.command, Command::Auto);
            EXPECT_LE(p.position, p.maximum);
        }
    }
    const kx::OperationEnded good = b.All<kx::OperationEnded>(1).at(0);
    EXPECT_EQ(good.result, EndResult::Ok);
    EXPECT_EQ(good.job.port, "SIM1");
    EXPECT_EQ(good.job.unit, "Korvex200QTS");
    EXPECT_EQ(good.job.chip, "FU6812L");
    EXPECT_EQ(good.job.imageCrc16, b.Core().Job().Settings().FlashCrc);
    EXPECT_TRUE(b.LineAfter<kx::OperationEnded>(1).ends_with(good.message));

    const kx::OperationEnded end = b.All<kx::OperationEnded>(2).at(0);
    EXPECT_EQ(end.result, c.result);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.job.port, "SIM2");
    const std::string line = b.LineAfter<kx::OperationEnded>(2);
    EXPECT_TRUE(line.ends_with(c.lineEnd)) << line;
    EXPECT_TRUE(line.ends_with(end.message)) << line << " / " << end.message;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, AutoOutcomes,
    testing::Values(
        AutoCase{"Success", UnitConfig{}, EndResult::Ok, std::uint8_t{6}, "."},
        AutoCase{"NotBlankThenErased", With([](UnitConfig& u) { u.chip.blank = false; }),
                 EndResult::Ok, std::uint8_t{6}, "."},
        AutoCase{"FailingStatus", With([](UnitConfig& u) { u.chip.present = false; }),
                 EndResult::Failed, std::uint8_t{0x0B}, "芯片没有响应！"},
        AutoCase{"VerifyRefused", With([](UnitConfig& u) {
                     u.faults.push_back(Rule(RequestKind::Verify, FaultAction::Status, 0x31));
                 }),
                 EndResult::Failed, std::uint8_t{0x31}, "数据校验错误！"},
        AutoCase{"TimedOut", With([](UnitConfig& u) {
                     u.faults.push_back(Rule(RequestKind::ProgramBlock, FaultAction::Drop));
                 }),
                 EndResult::TimedOut, std::nullopt, "操作超时！"},
        AutoCase{"PortLost", With([](UnitConfig& u) {
                     u.faults.push_back(Rule(RequestKind::ProgramBlock, FaultAction::Hangup));
                 }),
                 EndResult::PortLost, std::nullopt, "operation cut off (unit went away)"}),
    [](const testing::TestParamInfo<AutoCase>& test) { return test.param.name; });

TEST(SearchOutcomes, IdentifiedNotFoundAndUnopenedPortsAreTold) {
    UnitConfig stranger;
    stranger.name = "SomethingElse";
    Bench b({UnitConfig{}, stranger}, 2);
    b.Core().BitBtnFindDevClick();
    b.bench->Pump();
    const auto found = b.All<kx::UnitIdentified>(1);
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
    b.Host().outcomes.clear();
    b.Core().BitBtnFindDevClick();
    const auto unopened = b.All<kx::UnitNotFound>(2);
    ASSERT_EQ(unopened.size(), 1u);
    EXPECT_FALSE(unopened[0].opened);
    EXPECT_EQ(unopened[0].port, "SIM2");
}

TEST(CommandOutcomes, EachCommandEndsOnceWithItsOwnName) {
    struct Case {
        void (kx::Core::*handler)();
        Command command;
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
        Bench b({});
        (b.Core().*c.handler)();
        b.bench->RunUntilIdle(30000);
        for (int channel = 1; channel <= 2; ++channel) {
            const auto ends = b.All<kx::OperationEnded>(channel);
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

TEST(OfflineOutcomes, FinalReportsCarryTheCountsAfterTheChip) {
    UnitConfig unit;
    unit.results = {6, 0x31, 6};
    unit.chips = 3;
    Bench b({unit}, 1);
    b.Core().StartOfflineProgrm1Click();
    b.bench->Tick(400);
    std::vector<kx::OfflineReport> finals;
    for (const auto& r : b.All<kx::OfflineReport>(1))
        if (r.stage == 0xF0) finals.push_back(r);
    ASSERT_EQ(finals.size(), 3u);
    const std::uint32_t ok[] = {1, 1, 2}, ng[] = {0, 1, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(finals[i].ok, ok[i]);
        EXPECT_EQ(finals[i].ng, ng[i]);
        EXPECT_EQ(finals[i].totalOk, ok[i]);
        EXPECT_EQ(finals[i].job.port, "SIM1");
        EXPECT_EQ(finals[i].job.unit, "");
    }
    EXPECT_EQ(finals[1].result, 0x31);
}

TEST(FileOutcomes, LoadedAndRefusedWithTheReason) {
    Bench b({});
    const std::string good = b.dir.str() + "/good.hex";
    const std::string bad = b.dir.str() + "/bad.hex";
    WriteText(good, ":0400000001020304F2\n:00000001FF\n");
    WriteText(bad, ":0400000001020304F3\n:00000001FF\n");
    EXPECT_TRUE(b.Core().Image().OpenObjectFile(good));
    EXPECT_FALSE(b.Core().Image().LoadMoreData(bad));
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
    EXPECT_FALSE(b.Core().Projects().LoadProject(bad));
    std::vector<kx::ProjectOutcome> projects;
    for (const auto& o : b.Host().outcomes)
        if (const auto* p = std::get_if<kx::ProjectOutcome>(&o)) projects.push_back(*p);
    ASSERT_EQ(projects.size(), 3u);
    EXPECT_EQ(projects[0].action, kx::ProjectOutcome::Action::Saved);
    EXPECT_EQ(projects[1].action, kx::ProjectOutcome::Action::Loaded);
    EXPECT_EQ(projects[2].action, kx::ProjectOutcome::Action::Refused);
    EXPECT_FALSE(projects[2].reason.empty());
}

}  // namespace
