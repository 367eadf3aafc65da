// Work cut short before its own end: automatic programming or an off-line chip cut off by the
// program closing, a device search, an off-line start or a unit that went away ends once, with
// one outcome and one log line that names the channel and the reason. A unit that goes away is
// said at once (line, outcome, grey gauge, the on-line counter) and, bound by the settings file,
// taken back when its port can be opened again.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <variant>

#include "fakes.h"
#include "tests/support/SimLink.h"
#include "tests/support/WireFrames.h"

using kx::Command;
using kx::EndResult;
using kx::GaugeColour;
using kxsim::FaultAction;
using kxsim::RequestKind;
using kxsim::SimBench;
using kxsim::UnitConfig;

namespace {

template <class T>
std::vector<T> OutcomesOf(const std::vector<kx::Outcome>& outcomes, int channel) {
    std::vector<T> found;
    for (const kx::Outcome& o : outcomes)
        if (const T* t = std::get_if<T>(&o); t != nullptr && t->channel == channel)
            found.push_back(*t);
    return found;
}

// The line logged right after the first outcome of kind T on the channel.
template <class T>
std::string LineAfter(const kxtest::RecordingHost& host, int channel) {
    for (std::size_t i = 0; i < host.outcomes.size(); ++i) {
        const T* t = std::get_if<T>(&host.outcomes[i]);
        if (t == nullptr || t->channel != channel) continue;
        const std::size_t at = host.outcomeLine[i];
        return at < host.logged.size() ? host.logged[at] : "(no line)";
    }
    return "(no outcome)";
}

bool Logged(const kxtest::RecordingHost& host, const std::string& end) {
    return std::any_of(host.logged.begin(), host.logged.end(),
                       [&end](const std::string& line) { return line.ends_with(end); });
}

// ---- automatic programming cut short ----

struct AutoCut {
    const char* name;
    std::function<void(SimBench&)> cut;
    EndResult result;
    const char* line;  // channel 2's line that tells the end
};

class AutoCutOff : public testing::TestWithParam<AutoCut> {};

TEST_P(AutoCutOff, EndsOnceWithItsReason) {
    const AutoCut& c = GetParam();
    kxtest::TempDir dir;
    // Unit 2 never answers its first program block: its channel stays busy, mid-chip.
    UnitConfig stuck;
    kxsim::FaultRule rule;
    rule.match.kind = RequestKind::ProgramBlock;
    rule.action = FaultAction::Drop;
    stuck.faults.push_back(rule);
    SimBench bench(2, {UnitConfig{}, stuck});
    kx::Core& core = bench.Core();
    core.FormShow(dir.str(), {});
    core.Timer2Timer();
    bench.Pump();
    ASSERT_TRUE(core.Job().SelectChipByName("FU6812L"));
    std::vector<std::uint8_t> image(core.Job().Settings().FlashEnd + 1, 0x5A);
    core.Image().LoadBytes(core.Job().Settings().FlashStart, image);
    core.AutoSpdBtnClick();
    bench.Tick(20);
    ASSERT_TRUE(core.Channel(2).Busy());
    ASSERT_EQ(core.Channel(2).Operation(), kx::OperationCode::Program);
    ASSERT_TRUE(core.Working());

    auto& host = bench.Host();
    c.cut(bench);
    // Long past every time-out: nothing ends a second time.
    bench.RunUntilIdle(2000);

    const auto ends = OutcomesOf<kx::OperationEnded>(host.outcomes, 2);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].command, Command::Auto);
    EXPECT_EQ(ends[0].result, c.result);
    EXPECT_EQ(ends[0].message, c.line);
    EXPECT_EQ(ends[0].job.port, "SIM2");
    EXPECT_EQ(LineAfter<kx::OperationEnded>(host, 2),
              "> 14:03:22 Channel 2: " + std::string(c.line));
    EXPECT_FALSE(Logged(host, "芯片 2 ：操作超时！"));
    EXPECT_FALSE(core.Channel(2).Busy());
    EXPECT_FALSE(core.Channel(2).RunningCommand().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, AutoCutOff,
    testing::Values(AutoCut{"ProgramClosing", [](SimBench& b) { b.Core().FormClose(); },
                            EndResult::Interrupted, "operation cut off (program closing)"},
                    AutoCut{"DeviceSearch", [](SimBench& b) { b.Core().BitBtnFindDevClick(); },
                            EndResult::Interrupted, "operation cut off (device search)"},
                    AutoCut{"OfflineStart",
                            [](SimBench& b) { b.Core().StartOfflineProgrm1Click(); },
                            EndResult::Interrupted, "operation cut off (off-line start)"},
                    AutoCut{"UnitWentAway", [](SimBench& b) { b.Unplug(2); }, EndResult::PortLost,
                            "operation cut off (unit went away)"}),
    [](const testing::TestParamInfo<AutoCut>& test) { return test.param.name; });

// ---- off-line production cut short ----

using kxtest::Report;

Report Made(std::uint8_t stage, std::uint8_t result = 0) {
    return kxtest::ReportBytes(stage, result);
}

// Two fake units bound by the settings file, producing off-line.
struct ProductionRig : kxtest::CoreRig {
    kxtest::TempDir dir;
    explicit ProductionRig(const std::string& devLines = "DEV1=COM7\nDEV2=COM3\n") {
        std::ofstream(dir.path() / "ConfigKxg.ini") << "Korvex200QTS\n[Connection]\nTOTDEV=4\n"
                                                    << devLines;
        core->FormShow(dir.str(), {});
        core->StartOfflineProgrm1Click();
        host.outcomes.clear();
        host.outcomeLine.clear();
        host.logged.clear();
    }
    void Send(int channel, const Report& r) {
        const kxtest::Bytes wire = kxtest::ReportFrame(r);
        core->OnReceiveData(channel, wire.data(), wire.size());
    }
    void Hangup(int channel) {
        ports[static_cast<std::size_t>(channel - 1)].open = false;
        ports[static_cast<std::size_t>(channel - 1)].openable = false;
        core->OnRequestHangup(channel);
    }
};

struct OfflineCase {
    const char* name;
    std::function<void(ProductionRig&)> cut;
    EndResult result;
    const char* chipLine;    // the line of the chip cut short
    const char* noChipLine;  // the line when no chip was begun; empty: nothing is cut
};

class OfflineCutOff : public testing::TestWithParam<OfflineCase> {};

TEST_P(OfflineCutOff, TheChipBegunEndsOnceAndIsNeverCounted) {
    const OfflineCase& c = GetParam();
    for (const bool begun : {true, false}) {
        SCOPED_TRACE(begun ? "chip begun" : "between chips");
        ProductionRig rig;
        ASSERT_TRUE(rig.core->Channel(1).OfflineRunning());
        ASSERT_TRUE(rig.core->Working());
        rig.Send(1, Made(0x10));
        rig.Send(1, Made(0xF0, 6));  // one good chip
        if (begun) {
            rig.Send(1, Made(0x10));
            rig.Send(1, Made(0x20));
        }
        c.cut(rig);

        const auto cuts = OutcomesOf<kx::OfflineCut>(rig.host.outcomes, 1);
        const std::string line = begun ? c.chipLine : c.noChipLine;
        if (line.empty()) {
            EXPECT_TRUE(cuts.empty());
        } else {
            ASSERT_EQ(cuts.size(), 1u);
            EXPECT_EQ(cuts[0].result, c.result);
            EXPECT_EQ(cuts[0].chipBegun, begun);
            EXPECT_EQ(cuts[0].ok, 1u);
            EXPECT_EQ(cuts[0].ng, 0u);
            EXPECT_EQ(cuts[0].message, line);
            EXPECT_EQ(cuts[0].job.port, "COM7");
            EXPECT_EQ(LineAfter<kx::OfflineCut>(rig.host, 1), "> 14:03:22 Channel 1: " + line);
        }
        EXPECT_EQ(rig.core->Channel(1).OkCount(), 1u);
        EXPECT_EQ(rig.core->Channel(1).NgCount(), 0u);
        EXPECT_EQ(rig.core->Reports().TotalNg(), 0u);
        EXPECT_FALSE(rig.core->Channel(1).ChipBegun());
        EXPECT_TRUE(OutcomesOf<kx::OfflineCut>(rig.host.outcomes, 2).empty())
            << "channel 2 had no chip begun";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, OfflineCutOff,
    testing::Values(OfflineCase{"ProgramClosing", [](ProductionRig& r) { r.core->FormClose(); },
                                EndResult::Interrupted, "operation cut off (program closing)", ""},
                    OfflineCase{"DeviceSearch",
                                [](ProductionRig& r) { r.core->BitBtnFindDevClick(); },
                                EndResult::Interrupted, "operation cut off (device search)", ""},
                    OfflineCase{"OfflineStart",
                                [](ProductionRig& r) { r.core->StartOfflineProgrm1Click(); },
                                EndResult::Interrupted, "operation cut off (off-line start)", ""},
                    OfflineCase{"UnitWentAway", [](ProductionRig& r) { r.Hangup(1); },
                                EndResult::PortLost, "operation cut off (unit went away)",
                                "off-line production stopped (unit went away)"}),
    [](const testing::TestParamInfo<OfflineCase>& test) { return test.param.name; });

// ---- a unit that goes away and comes back ----

TEST(UnitLost, IsSaidAtOnceAndTakenBackWhenItsPortReturns) {
    // DEV1 is COM7, listed after COM3: channel 1's port is not the list's first entry.
    ProductionRig rig;
    kx::Core& core = *rig.core;
    core.Timer1Timer();
    EXPECT_EQ(core.StatusPanels()[3], "联机计数器：2");
    ASSERT_EQ(core.Search().Ports().items, (std::vector<std::string>{"COM3", "COM7"}));
    rig.Send(1, Made(0x10));
    rig.Send(1, Made(0xF0, 0x31));  // one bad chip: a red bar

    rig.Hangup(1);
    const auto lost = OutcomesOf<kx::UnitLost>(rig.host.outcomes, 1);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].port, "COM7");
    EXPECT_EQ(LineAfter<kx::UnitLost>(rig.host, 1), "> 14:03:22 Channel 1: unit on COM7 went away");
    EXPECT_EQ(core.Channel(1).gauge().colour, GaugeColour::Grey);
    EXPECT_EQ(core.Channel(1).NgCount(), 1u) << "the last counts stay";
    EXPECT_EQ(core.StatusPanels()[3], "联机计数器：1");
    EXPECT_EQ(core.Search().Ports().items, std::vector<std::string>{"COM3"})
        << "the lost port's own entry goes, not the entry at the channel's position";
    EXPECT_EQ(OutcomesOf<kx::OfflineCut>(rig.host.outcomes, 1).size(), 1u);

    // Polled once a second while the port cannot be opened: nothing else changes.
    const std::size_t before = rig.ports[0].opened.size();
    for (int t = 0; t < 300; ++t) core.Timer1Timer();
    EXPECT_EQ(rig.ports[0].opened.size(), before + 3);
    EXPECT_EQ(core.Channel(1).gauge().colour, GaugeColour::Grey);
    EXPECT_FALSE(Logged(rig.host, "is back"));

    // The adapter is back under its path.
    rig.ports[0].openable = true;
    rig.ports[0].written.clear();
    for (int t = 0; t < 100; ++t) core.Timer1Timer();
    EXPECT_TRUE(rig.ports[0].open);
    ASSERT_EQ(OutcomesOf<kx::UnitBack>(rig.host.outcomes, 1).size(), 1u);
    EXPECT_TRUE(Logged(rig.host, "Channel 1: unit on COM7 is back"));
    EXPECT_EQ(core.Channel(1).gauge().colour, GaugeColour::Blue);
    EXPECT_FALSE(rig.ports[0].written.empty()) << "told to produce again";
    EXPECT_EQ(core.StatusPanels()[3], "联机计数器：2");
    EXPECT_EQ(core.Search().Ports().items, (std::vector<std::string>{"COM3", "COM7"}))
        << "the next search visits it again";
    // Its reports count again.
    rig.Send(1, Made(0x10));
    rig.Send(1, Made(0xF0, 6));
    EXPECT_EQ(core.Channel(1).OkCount(), 1u);
    EXPECT_EQ(core.Reports().TotalOk(), 1u);
}

TEST(UnitLost, ALiveUnitThatTimesOutKeepsItsRedBarAndAListedPortIsNotReopened) {
    kxtest::TempDir dir;
    // No settings file: the ports are listed, and a listed path may be another unit later.
    SimBench bench(2, {UnitConfig{}, UnitConfig{}});
    kx::Core& core = bench.Core();
    core.FormShow(dir.str(), {});
    core.Timer2Timer();
    bench.Pump();
    ASSERT_TRUE(core.Channel(2).Identified());
    core.Timer1Timer();
    EXPECT_EQ(core.StatusPanels()[3], "联机计数器：2");

    // Channel 1's unit falls silent during a blank check: a time-out, red.
    ASSERT_TRUE(core.Job().SelectChipByName("FU6812L"));
    bench.Unit(1).Config().silentFrom = bench.Unit(1).RequestCount() + 1;
    core.SpdBtnBlankChkClick();
    bench.RunUntilIdle(2000);
    EXPECT_EQ(core.Channel(1).gauge().colour, GaugeColour::Red);
    EXPECT_TRUE(Logged(bench.Host(), "芯片 1 ：操作超时！"));

    bench.Unplug(2);
    EXPECT_EQ(core.Channel(2).gauge().colour, GaugeColour::Grey);
    bench.Plug(2);
    const std::size_t tries = bench.Port(2).OpenedNames().size();
    bench.Tick(300);
    EXPECT_EQ(bench.Port(2).OpenedNames().size(), tries) << "only ports the settings file binds";
    EXPECT_EQ(core.Channel(2).gauge().colour, GaugeColour::Grey);
    EXPECT_EQ(core.StatusPanels()[3], "联机计数器：1");

    // A new search binds the channel again: the grey goes.
    bench.Unit(1).Config().silentFrom = 0;
    core.BitBtnFindDevClick();
    bench.Pump();
    EXPECT_EQ(core.Channel(2).gauge().colour, GaugeColour::Blue);
    EXPECT_TRUE(core.Channel(2).Identified());
    core.Timer1Timer();
    EXPECT_EQ(core.StatusPanels()[3], "联机计数器：2");
}

}  // namespace
