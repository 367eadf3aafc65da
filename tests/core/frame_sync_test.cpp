// Frame sync through the core: damaged lines against the three places a frame goes (the
// identification, the reply of an operation running, the units' off-line reports), and the
// log line of a busy or off-line channel that hears bytes but no valid frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "fakes.h"
#include "sim/SimUnit.h"
#include "tests/support/SimLink.h"
#include "wire/FrameCodec.h"
#include "wire/Vocabulary.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace stage = kx::wire::stage;

Bytes Frame(const Bytes& packet) {
    Bytes out(2 * packet.size() + 7);
    out.resize(
        kx::EncodeFrame(packet.data(), static_cast<std::uint16_t>(packet.size()), out.data()));
    return out;
}

Bytes Report(std::uint8_t stageCode, std::uint8_t result = 0) {
    return Frame(kxsim::InfoPacket(stageCode, result, 0, 0));
}

// A one-byte status reply to a request with this opcode, as a unit sends it.
Bytes StatusReply(std::uint8_t opcode, std::uint8_t status = 0) {
    Bytes p = {opcode, 0, 0, 0, 0, 0, 1, 0, status};
    const std::uint16_t crc = kx::FrameCrc16(p.data(), 0, 8);
    p.push_back(static_cast<std::uint8_t>(crc));
    p.push_back(static_cast<std::uint8_t>(crc >> 8));
    return Frame(p);
}

// The identification a simulated unit sends for a sync request.
Bytes Identification() {
    kxsim::SimUnit unit;
    unit.Feed({0xC0, 0xA3, 0xA5, 0x35, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    return unit.TakeOutput();
}

// Noise a line may carry between frames: no delimiter, an escape pair and a 0xFF among it.
const Bytes kNoise = {0x00, 0x55, 0xFF, 0xDB, 0xDC, 0x7E};

Bytes Join(const std::vector<Bytes>& frames, const Bytes& between = {}) {
    Bytes line;
    for (const Bytes& f : frames) {
        line.insert(line.end(), f.begin(), f.end());
        line.insert(line.end(), between.begin(), between.end());
    }
    return line;
}

// What happens to the line around its first frame (a report of no consequence on every path);
// the frames after it must all be handled. A frame ends 0xC0 + five 0xFF.
struct Damage {
    const char* what;
    std::function<Bytes(std::vector<Bytes>)> line;
};

const Damage kDamages[] = {
    {"clean stream", [](std::vector<Bytes> f) { return Join(f); }},
    {"stream joined mid-frame",
     [](std::vector<Bytes> f) {
         f[0].erase(f[0].begin(), f[0].begin() + 4);
         return Join(f);
     }},
    {"stream joined at a closing delimiter",
     [](std::vector<Bytes> f) {
         f[0].erase(f[0].begin(), f[0].end() - 6);
         return Join(f);
     }},
    {"opening 0xC0 dropped",
     [](std::vector<Bytes> f) {
         f[0].erase(f[0].begin());
         return Join(f);
     }},
    {"closing 0xC0 dropped",
     [](std::vector<Bytes> f) {
         f[0].erase(f[0].end() - 6);
         return Join(f);
     }},
    {"closing 0xC0 doubled",
     [](std::vector<Bytes> f) {
         f[0].insert(f[0].end() - 5, 0xC0);
         return Join(f);
     }},
    {"noise between frames", [](std::vector<Bytes> f) { return Join(f, kNoise); }},
};

struct SyncRig : kxtest::CoreRig {
    const kx::ChannelRecord& Ch() const { return core->Channel(1); }
    void Feed(const Bytes& line, std::size_t chunk) {
        if (chunk == 0) chunk = line.size();
        for (std::size_t at = 0; at < line.size(); at += chunk) {
            const std::size_t n = std::min(chunk, line.size() - at);
            core->OnReceiveData(1, line.data() + at, n);
        }
    }
    template <typename T>
    std::vector<T> Outcomes() const {
        std::vector<T> found;
        for (const kx::Outcome& o : host.outcomes)
            if (const T* t = std::get_if<T>(&o)) found.push_back(*t);
        return found;
    }
    std::size_t LinesWith(const std::string& text) const {
        return static_cast<std::size_t>(
            std::count_if(host.logged.begin(), host.logged.end(),
                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    // Channel 1 as the device search leaves it: port P1 open, sync request sent.
    void Search() {
        host.ports = {"P1"};
        core->BitBtnFindDevClick();
    }
    // Channel 1 identified on P1 and downloading to FU6812L (16 KiB): a settings reply and
    // four block replies make it a success.
    void Download() {
        ASSERT_TRUE(core->Job().SelectChipByName("FU6812L"));
        const Bytes image(16 * 1024, 0x5A);
        ASSERT_TRUE(core->Image().LoadBytes(core->Job().Settings().FlashStart, image));
        ASSERT_TRUE(ports[0].Open("P1"));
        core->Channels().BindPort(1, "P1");
        core->Channels().MarkIdentified(1, true);
        core->SpdBtnDownLoadClick();
        ASSERT_TRUE(Ch().Busy());
    }
    // Channel 1 told to program on its own on P1.
    void Offline() {
        host.ports = {"P1"};
        core->StartOfflineProgrm1Click();
        ASSERT_TRUE(ports[0].IsOpen());
    }
};

struct Path {
    const char* what;
    std::function<void(SyncRig&)> setup;
    std::vector<Bytes> frames;  // all of them whole, after the damage
    std::function<void(SyncRig&)> handled;
};

std::vector<Path> Paths() {
    std::vector<Bytes> chips;
    for (int chip = 0; chip < 3; ++chip)
        for (const Bytes& f : {Report(stage::kInitial), Report(stage::kErase),
                               Report(stage::kFinal, kx::wire::status::Done)})
            chips.push_back(f);
    return {
        {"identification handler",
         [](SyncRig& r) { r.Search(); },
         {Identification()},
         [](SyncRig& r) {
             EXPECT_TRUE(r.Ch().Identified());
             EXPECT_EQ(r.Outcomes<kx::UnitIdentified>().size(), 1u);
             EXPECT_TRUE(r.Outcomes<kx::UnitNotFound>().empty());
         }},
        {"response path",
         [](SyncRig& r) { r.Download(); },
         {StatusReply(kx::wire::kSettingsRequest), StatusReply(kx::wire::kFlashDataBlock),
          StatusReply(kx::wire::kFlashDataBlock), StatusReply(kx::wire::kFlashDataBlock),
          StatusReply(kx::wire::kFlashDataBlock)},
         [](SyncRig& r) {
             const auto ended = r.Outcomes<kx::OperationEnded>();
             ASSERT_EQ(ended.size(), 1u);
             EXPECT_EQ(ended[0].result, kx::EndResult::Ok) << ended[0].message;
             EXPECT_EQ(r.LinesWith("数据下载成功！"), 1u);
             EXPECT_FALSE(r.Ch().Busy());
         }},
        {"off-line reports", [](SyncRig& r) { r.Offline(); }, chips,
         [](SyncRig& r) {
             EXPECT_EQ(r.Ch().OkCount(), 3u);
             EXPECT_EQ(r.core->Reports().FinalReports(), 3u);
         }},
    };
}

TEST(FrameSync, EveryWholeFrameAfterTheDamageIsHandled) {
    const Bytes lead = Report(stage::kBlankCheck);
    for (const Path& path : Paths()) {
        for (const Damage& damage : kDamages) {
            std::vector<Bytes> frames = {lead};
            frames.insert(frames.end(), path.frames.begin(), path.frames.end());
            const Bytes line = damage.line(frames);
            // In one chunk, byte by byte, and in pieces that cut frames anywhere.
            for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
                SCOPED_TRACE(testing::Message()
                             << path.what << ", " << damage.what << ", chunks of " << chunk);
                SyncRig rig;
                path.setup(rig);
                if (testing::Test::HasFatalFailure()) return;
                rig.host.outcomes.clear();
                rig.Feed(line, chunk);
                path.handled(rig);
                // Nothing of the damage reached the operator as a garbled reply.
                EXPECT_EQ(rig.LinesWith("数据包错误！"), 0u);
                EXPECT_LE(rig.Ch().Buffers().RxCount, kx::kFrameBufferSize);
            }
        }
    }
}

// The same damage made by a simulated unit in off-line production: every final report
// whose frame is whole is counted. (The damage hits the first frames, which carry no result.)
TEST(FrameSync, OfflineProductionOnADamagedLineCountsEveryChip) {
    struct Case {
        const char* what;
        std::function<void(kxsim::UnitConfig&)> damage;
    } const cases[] = {
        {"clean line", [](kxsim::UnitConfig&) {}},
        {"joined mid-frame", [](kxsim::UnitConfig& u) { u.startMidFrame = 7; }},
        {"joined at the first closing delimiter",
         [](kxsim::UnitConfig& u) { u.startMidFrame = 11; }},
        {"first opening delimiter lost", [](kxsim::UnitConfig& u) { u.dropDelimiter = 1; }},
        {"first closing delimiter lost", [](kxsim::UnitConfig& u) { u.dropDelimiter = 2; }},
        {"a delimiter doubled", [](kxsim::UnitConfig& u) { u.doubleDelimiter = 2; }},
        {"noise between frames", [](kxsim::UnitConfig& u) { u.noise = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxsim::UnitConfig unit;
        unit.chips = 50;
        c.damage(unit);
        kxsim::SimBench bench(1, {unit});
        bench.Core().StartOfflineProgrm1Click();
        ASSERT_TRUE(bench.RunUntilIdle());
        EXPECT_EQ(bench.Unit(1).ChipsGood(), 50u);
        EXPECT_EQ(bench.Core().Channel(1).OkCount(), 50u);
        EXPECT_EQ(bench.Core().Reports().FinalReports(), 50u);
    }
}

// ---- a channel that hears bytes but no frame ----

enum class Watch { Offline, Busy, Idle };

struct StallCase {
    const char* what;
    Watch watch;
    Bytes perTick;   // received before every tick
    int validEvery;  // a whole report every so many ticks as well; 0 never
    int ticks;
    std::vector<std::string> lines;  // the stall lines, in order
};

TEST(FrameSync, ABusyOrOfflineChannelWithoutFramesForFiveSecondsIsLoggedOnce) {
    const Bytes trailerFrame = {0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::string line = "> 14:03:22 Channel 1: no valid frame from P1 for 5 s (";
    const StallCase cases[] = {
        {"off-line, trailers only, just short of 5 s", Watch::Offline, trailerFrame, 0, 499, {}},
        {"off-line, trailers only",
         Watch::Offline,
         trailerFrame,
         0,
         500,
         {line + "3000 bytes received)"}},
        {"off-line, once per stall",
         Watch::Offline,
         trailerFrame,
         0,
         3000,
         {line + "3000 bytes received)"}},
        {"busy, noise only", Watch::Busy, kNoise, 0, 1200, {line + "3000 bytes received)"}},
        {"off-line, a report now and then", Watch::Offline, trailerFrame, 400, 3000, {}},
        {"idle and identified", Watch::Idle, kNoise, 0, 1200, {}},
        {"busy and silent", Watch::Busy, {}, 0, 1200, {}},
    };
    const Bytes report = Report(stage::kInitial);
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        switch (c.watch) {
            case Watch::Offline:
                rig.Offline();
                break;
            case Watch::Busy:
                rig.Download();
                break;
            case Watch::Idle:
                ASSERT_TRUE(rig.ports[0].Open("P1"));
                rig.core->Channels().BindPort(1, "P1");
                rig.core->Channels().MarkIdentified(1, true);
                break;
        }
        rig.host.logged.clear();
        for (int t = 1; t <= c.ticks; ++t) {
            if (!c.perTick.empty()) rig.Feed(c.perTick, 0);
            if (c.validEvery != 0 && t % c.validEvery == 0) rig.Feed(report, 0);
            rig.core->Timer1Timer();
        }
        std::vector<std::string> stalls;
        for (const std::string& l : rig.host.logged)
            if (l.find("no valid frame") != std::string::npos) stalls.push_back(l);
        EXPECT_EQ(stalls, c.lines);
    }
}

TEST(FrameSync, AValidFrameArmsTheStallLineAgain) {
    SyncRig rig;
    rig.Offline();
    const Bytes junk = {0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto ticks = [&](int n) {
        for (int t = 0; t < n; ++t) {
            rig.Feed(junk, 0);
            rig.core->Timer1Timer();
        }
    };
    ticks(600);
    EXPECT_EQ(rig.LinesWith("no valid frame from P1"), 1u);
    // A whole report; the unfinished frame behind it in the same chunk starts the next count.
    Bytes chunk = Report(stage::kInitial);
    chunk.insert(chunk.end(), {0xC0, 0x01, 0x02});
    rig.Feed(chunk, 0);
    EXPECT_EQ(rig.Ch().BytesWithoutFrame(), 3u);
    ticks(499);
    EXPECT_EQ(rig.LinesWith("no valid frame from P1"), 1u);
    ticks(1);
    EXPECT_EQ(rig.LinesWith("no valid frame from P1"), 2u);
    // The same after the search: the channel is no longer watched.
    rig.host.ports = {"P1"};
    rig.core->BitBtnFindDevClick();
    EXPECT_FALSE(rig.Ch().OfflineRunning());
}

}  // namespace
