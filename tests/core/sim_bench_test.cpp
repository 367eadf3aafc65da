// The in-process bench: ports bound to units by device name, replies delivered to the core
// only by Pump, hang-ups reaching the core.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/SimOptions.h"
#include "tests/support/SimLink.h"
#include "tests/support/WireFrames.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
const Bytes kSyncFrame = {0xC0, 0xA3, 0xA5, 0x35, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The frames inside a byte stream, still escaped, delimiters stripped.
std::vector<Bytes> Frames(const Bytes& stream) { return kxtest::SplitFrames(stream, false); }

TEST(SimBench, RepliesReachTheCoreInOrderAndOnlyFromPump) {
    std::vector<kxsim::UnitConfig> configs(2);
    configs[1].name = "Korvex200QTS V2";
    ASSERT_EQ(kxsim::ApplyFault("chunks=5,noise", configs[1]), "");
    kxsim::SimBench bench(2, configs);
    std::vector<std::pair<int, Bytes>> delivered;
    bench.onDeliver = [&](int channel, const Bytes& chunk) {
        delivered.emplace_back(channel, chunk);
    };

    // Channel 1 takes the second unit: the binding is by device name.
    ASSERT_TRUE(bench.Port(1).Open("SIM2"));
    EXPECT_FALSE(bench.Port(2).Open("SIM2"));  // held by channel 1
    EXPECT_FALSE(bench.Port(3).Open("SIM9"));
    ASSERT_TRUE(bench.Port(2).Open("SIM1"));

    EXPECT_TRUE(bench.Port(1).Write(kSyncFrame.data(), kSyncFrame.size()));
    EXPECT_TRUE(bench.Port(2).Write(kSyncFrame.data(), kSyncFrame.size()));
    EXPECT_TRUE(delivered.empty());  // nothing reaches the core from inside Write
    EXPECT_EQ(bench.Unit(2).RequestCount(), 1u);
    EXPECT_EQ(bench.Unit(1).RequestCount(), 1u);

    bench.Pump();
    Bytes toChannel1, toChannel2;
    for (const auto& [channel, chunk] : delivered) {
        ASSERT_TRUE(channel == 1 || channel == 2);
        if (channel == 1) {
            EXPECT_LE(chunk.size(), 5u);
        }
        Bytes& to = channel == 1 ? toChannel1 : toChannel2;
        to.insert(to.end(), chunk.begin(), chunk.end());
    }
    // In order: the chunks of channel 1 put together are one identification frame.
    const auto frames = Frames(toChannel1);
    ASSERT_EQ(frames.size(), 1u);
    const std::string name = "Korvex200QTS V2";
    ASSERT_GT(frames[0].size(), 28 + name.size());
    EXPECT_EQ(std::string(frames[0].begin() + 28,
                          frames[0].begin() + 28 + static_cast<long>(name.size())),
              name);
    EXPECT_EQ(Frames(toChannel2).size(), 1u);
    // The core's receive path ran on the channels that received (it reloads the time-out).
    EXPECT_NE(bench.Core().Channel(1).TimeoutTicks(), 0);
    EXPECT_NE(bench.Core().Channel(2).TimeoutTicks(), 0);
    EXPECT_EQ(bench.Core().Channel(3).TimeoutTicks(), 0);
}

TEST(SimBench, HangupFaultReachesTheCore) {
    std::vector<kxsim::UnitConfig> configs(2);
    ASSERT_EQ(kxsim::ApplyFault("hangup=2", configs[0]), "");
    kxsim::SimBench bench(2, configs);
    kx::Core& core = bench.Core();
    core.Search().Ports().items = {"SIM1", "SIM2"};
    core.Channels().BindPort(1, "SIM1");
    ASSERT_TRUE(bench.Port(1).Open("SIM1"));
    ASSERT_TRUE(bench.Port(2).Open("SIM2"));

    bench.Port(1).Write(kSyncFrame.data(), kSyncFrame.size());
    bench.Pump();
    EXPECT_TRUE(bench.Port(1).IsOpen());
    bench.Port(1).Write(kSyncFrame.data(), kSyncFrame.size());
    bench.Pump();

    EXPECT_FALSE(bench.Port(1).IsOpen());
    EXPECT_TRUE(bench.Port(2).IsOpen());
    EXPECT_EQ(core.Search().Ports().items,
              std::vector<std::string>{"SIM2"});  // the core's hang-up ran
    EXPECT_FALSE(bench.Plugged(1));
    EXPECT_FALSE(bench.Port(1).Open("SIM1"));
    std::vector<std::string> usable = bench.Host().UsableSerialPorts();
    EXPECT_TRUE(usable.empty());  // SIM2 is held open by channel 2

    bench.Plug(1);
    EXPECT_TRUE(bench.Port(1).Open("SIM1"));
}

TEST(SimBench, TickReleasesDelayedRepliesAndRunsTheCoreTimer) {
    std::vector<kxsim::UnitConfig> configs(1);
    ASSERT_EQ(kxsim::ApplyFault("delay=sync:3", configs[0]), "");
    kxsim::SimBench bench(1, configs);
    int chunks = 0;
    bench.onDeliver = [&](int, const Bytes&) { ++chunks; };
    ASSERT_TRUE(bench.Port(1).Open("SIM1"));
    const kx::ChannelRecord& ch = bench.Core().Channel(1);
    bench.Core().Channels().BeginOperation(1, kx::OperationCode::Idle, 10, 0);
    bench.Port(1).Write(kSyncFrame.data(), kSyncFrame.size());
    bench.Tick(2);
    EXPECT_EQ(chunks, 0);
    EXPECT_EQ(ch.TimeoutTicks(), 8);  // Timer1 ran on each tick
    bench.Tick();
    EXPECT_EQ(chunks, 1);
    EXPECT_GT(ch.TimeoutTicks(), 7);  // the reply arrived on the third tick and reloaded it
}

}  // namespace
