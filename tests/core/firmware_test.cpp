// The programmer firmware: the file's checks and unmasking, the block requests, and upgrades on
// simulated units that unmask what they receive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "channels/FirmwareFormat.h"
#include "fakes.h"
#include "tests/support/SimLink.h"
#include "tests/support/WireFrames.h"
#include "wire/FrameCodec.h"

namespace fs = std::filesystem;
namespace fw = kx::fw;
using kx::GaugeColour;
using kxsim::RequestKind;
using kxsim::SimBench;
using kxsim::UnitConfig;

namespace {

// A firmware image of 24-bit words in groups of four: the fourth byte of every group is 0, as
// it never travels to the unit.
std::vector<std::uint8_t> Image(std::size_t length, unsigned seed = 7) {
    // The i >> 8 term keeps the pattern from repeating every 256 bytes: with seed 7, byte 0 is 7
    // and byte 256 is 8. A block written to the wrong place therefore shows up in a comparison.
    std::vector<std::uint8_t> image(length);
    for (std::size_t i = 0; i < length; ++i)
        image[i] = i % 4 == 3 ? 0 : static_cast<std::uint8_t>(i * 13 + seed + (i >> 8));
    return image;
}

// Stores the low byte first and changes exactly two bytes; at + 1 must lie inside the file, as
// nothing is resized here.
void Put16(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t v) {
    file[at] = static_cast<std::uint8_t>(v);
    file[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Rewrites the stored sum after an edit.
void Reseal(std::vector<std::uint8_t>& file, std::size_t sumAt) {
    // Adds up the bytes before sumAt and stores the 32-bit result low half first. An edit meant to
    // reach a later check needs this, because a file with a wrong sum is already refused, and
    // without a log line.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < sumAt; ++i) sum += file[i];
    Put16(file, sumAt, sum);
    Put16(file, sumAt + 2, sum >> 16);
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so a caller can load it straight away.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Unescapes every frame a fake port was given.
std::vector<std::vector<std::uint8_t>> Packets(const std::vector<std::uint8_t>& wire) {
    return kxtest::SplitFrames(wire);
}

}  // namespace

// Packs images with given and with automatic block words and unpacks them again. The block count
// follows the word and not the length: 100 bytes give one block with W = 4096 but six with W =
// 4096 + 5120.
TEST(FirmwareFile, PackedFilesUnpack) {
    const struct {
        const char* what;
        std::size_t length;
        std::uint16_t blockWord;  // 0: the packer's choice
        // For a given word, the whole steps of 1024 above 4096, plus one: 5119 holds four steps
        // and gives 5, 5120 holds five and gives 6. For the packer's choice, the length in blocks
        // of 2048 bytes, rounded up: 2052 gives 2.
        std::uint16_t blocks;
    } cases[] = {
        {"W = 4096", 100, 4096, 1},
        {"W = 4096 + 5119", 5 * 2048, 4096 + 5119, 5},
        {"W = 4096 + 5120", 100, 4096 + 5120, 6},
        {"packer: one block", 2048, 0, 1},
        {"packer: a group more", 2052, 0, 2},
        {"packer: largest", fw::kMaxFirmware, 0, 30},
    };
    for (const auto& c : cases) {
        const auto image = Image(c.length);
        fw::PackOptions options;
        options.blockWord = c.blockWord;
        options.seed = static_cast<std::uint32_t>(c.length);
        const auto file = fw::Pack(image, options);
        ASSERT_EQ(file.size(), fw::kOverhead + fw::MaskedSize(c.length)) << c.what;
        const fw::Unpacked u = fw::Unpack(file);
        ASSERT_EQ(u.status, fw::LoadStatus::Ok) << c.what;
        EXPECT_EQ(u.blocks, c.blocks) << c.what;
        EXPECT_EQ(u.length, c.length) << c.what;
        EXPECT_EQ(u.version, "V1.00");
        // Asserted before the comparison because std::equal reads image.size() bytes from the
        // unpacked buffer and has no end check of its own there.
        ASSERT_EQ(u.firmware.size(), fw::MaskedSize(c.length));
        EXPECT_TRUE(std::equal(image.begin(), image.end(), u.firmware.begin())) << c.what;
    }
    // One byte over the limit and no bytes at all both give an empty file, not a shortened or
    // padded one.
    EXPECT_TRUE(fw::Pack(Image(fw::kMaxFirmware + 1), {}).empty());
    EXPECT_TRUE(fw::Pack({}, {}).empty());
}

// Damages a good file in one way per case and checks three things: whether it loads, what is
// logged, and that the upgrade command sends nothing when it did not load.
TEST(FirmwareFile, LoadChecks) {
    const auto image = Image(4000);
    const auto good = fw::Pack(image, {});
    // The sum fills the last four bytes of the file; Reseal covers what comes before them.
    const std::size_t sumAt = good.size() - 4;
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> edit;
        const char* message;  // nullptr: nothing logged
    };
    const Case cases[] = {
        {"good", [](auto&) {}, nullptr},
        {"sum off by one", [&](auto& f) { f[sumAt] += 1; }, nullptr},
        {"firmware byte changed", [](auto& f) { f[fw::kFirmwareOffset + 5] ^= 1; }, nullptr},
        {"signature", [](auto& f) { f[2] ^= 0x20; }, nullptr},
        {"too large for the buffer", [](auto& f) { f.resize(fw::kBufferSize + 1, 0); },
         "is larger than the firmware buffer!"},
        {"W below 4096",
         [&](auto& f) {
             // The word is stored XORed with the 16-bit value in bytes 15 and 16, so the same XOR
             // is applied here for the loader to read 4095, one below the minimum. Resealing then
             // lets the file pass the sum check and fail on the word.
             Put16(f, fw::kBlockWordOffset, 4095u ^ (f[15] | f[16] << 8));
             Reseal(f, sumAt);
         },
         "gives fewer than 4096 firmware words!"},
        {"L beyond the file",
         [&](auto& f) {
             // Masked like the block word. The length becomes 4017 where 4000 bytes were packed,
             // which is more than the file can hold.
             Put16(f, fw::kLengthOffset, 4017u ^ (f[15] | f[16] << 8));
             Reseal(f, sumAt);
         },
         "is shorter than its firmware length!"},
        {"cut short", [](auto& f) { f.resize(f.size() - 1); },
         "is shorter than its firmware length!"},
        {"header only", [](auto& f) { f.resize(20); }, "is shorter than its firmware length!"},
    };
    for (const Case& c : cases) {
        // A new rig and directory for each case, so that no log line or loaded firmware carries
        // over from the one before.
        kxtest::CoreRig rig;
        kxtest::TempDir dir;
        auto file = good;
        c.edit(file);
        const fs::path path = dir.path() / "VozIRID.FWR";
        WriteFile(path, file);
        // A null message does not mean success: the cases with a wrong sum, a changed byte or a
        // wrong signature are refused silently. The good case is therefore picked out by its name,
        // which must stay "good".
        const bool ok = c.message == nullptr && std::string(c.what) == "good";
        EXPECT_EQ(rig.core->Firmware().LoadFirmwareFile(path.string()), ok) << c.what;
        EXPECT_EQ(rig.core->Firmware().Loaded(), ok) << c.what;
        if (c.message) {
            ASSERT_EQ(rig.host.logged.size(), 1u) << c.what;
            EXPECT_EQ(rig.host.logged[0],
                      std::string("> 14:03:22 File of \"VozIRID.FWR\" ") + c.message);
        } else {
            EXPECT_TRUE(rig.host.logged.empty()) << c.what;
        }
        if (ok) {
            // 4000 bytes fill one block of 2048 and part of a second.
            EXPECT_EQ(rig.core->Firmware().Blocks(), 2);
            EXPECT_TRUE(
                std::equal(image.begin(), image.end(), rig.core->Firmware().Buffer().begin()));
            continue;
        }
        // Without firmware the menu command only logs its line.
        rig.host.logged.clear();
        // The channel is marked identified so that the lack of firmware is what keeps the command
        // from sending.
        rig.core->Channels().MarkIdentified(1, true);
        rig.core->DoFirmwarePpgrade1Click();
        // The file does exist in the directory; the command logs this line because nothing was
        // loaded from it.
        EXPECT_EQ(rig.host.logged,
                  std::vector<std::string>{"> 14:03:22 File of \"VozIRID.FWR\" not Found!"});
        EXPECT_TRUE(rig.ports[0].written.empty());
        EXPECT_FALSE(rig.core->Channel(1).Busy());
    }
}

// Sends the same three blocks on two channels, takes the written packets apart and unmasks them by
// hand. The plain data must agree with the image while the packets for the same block differ
// between the channels.
TEST(FirmwareUpgrade, BlockRequestsUnmaskToTheSameData) {
    kxtest::CoreRig rig;
    kxtest::TempDir dir;
    const auto image = Image(3 * 2048);
    WriteFile(dir.path() / "f.fwr", fw::Pack(image, {}));
    ASSERT_TRUE(rig.core->Firmware().LoadFirmwareFile((dir.path() / "f.fwr").string()));
    for (int c : {1, 2}) {
        rig.ports[static_cast<std::size_t>(c - 1)].open = true;
        rig.core->Firmware().StartFirmwareUpgrade(c);
    }
    // Both channels take block 2 next: answer two blocks on each.
    const std::uint8_t ok[] = {0xB7, 0, 0, 0, 0, 0, 1, 0, 0};
    // A status reply: eight header bytes with payload length 1 in byte 6, then status 0. The check
    // covers indexes 0 to 8 and follows low byte first, which makes 11 bytes.
    std::vector<std::uint8_t> reply(ok, ok + sizeof ok);
    const std::uint16_t crc = kx::FrameCrc16(reply.data(), 0, 8);
    reply.push_back(static_cast<std::uint8_t>(crc));
    reply.push_back(static_cast<std::uint8_t>(crc >> 8));
    // Room for the worst case, where each byte is escaped into two, plus two delimiters and five
    // trailer bytes: 29 for this reply. The resize below cuts it to the length really encoded.
    std::vector<std::uint8_t> wire(2 * reply.size() + 7);
    wire.resize(
        kx::EncodeFrame(reply.data(), static_cast<std::uint16_t>(reply.size()), wire.data()));
    for (int c : {1, 2})
        for (int i = 0; i < 2; ++i) rig.core->OnReceiveData(c, wire.data(), wire.size());

    std::vector<std::vector<std::uint8_t>> block2;
    for (int c : {1, 2}) {
        const auto packets = Packets(rig.ports[static_cast<std::size_t>(c - 1)].written);
        // The start sends the first block and each of the two replies releases the next, so three
        // packets are out and the last is still unanswered.
        ASSERT_EQ(packets.size(), 3u);
        for (std::size_t a = 0; a < packets.size(); ++a) {
            const auto& p = packets[a];
            ASSERT_EQ(p.size(), fw::kBlockPacket);
            EXPECT_EQ(p[0], 0xB7);
            EXPECT_EQ(p[1], a * 4);
            // The payload is 2048 data bytes from offset 8 and 2080 mask bytes from offset 2056.
            // The check over indexes 0 to 4135 then sits at 4136 and 4137.
            EXPECT_EQ(p[6] | p[7] << 8, 4128);
            EXPECT_EQ(kx::FrameCrc16(p.data(), 0, 4135), p[4136] | p[4137] << 8);
            EXPECT_NE(p[4], 255);
            EXPECT_NE(p[5], 255);
            EXPECT_LE(p[2] | p[3] << 8, 65524);
            for (std::size_t m = 0; m < fw::kMaskGroups; ++m) {
                EXPECT_EQ(p[2056 + 4 * m + 3], 0);
                for (int k = 0; k < 3; ++k) ASSERT_NE(p[2056 + 4 * m + k], 255);
            }
            // Unmasked by the rule the units use.
            for (std::size_t j = 0; j < 512; ++j) {
                // Position of the group in the whole image: block 1, group 3 starts at 2048 + 12 =
                // 2060.
                const std::size_t s = 2048 * a + 4 * j;
                const std::uint8_t* d = p.data() + 8 + 4 * j;
                // The mask group for a data group lies 2048 bytes further on, at the same place in
                // its own area.
                const std::uint8_t* m = d + 2048;
                // Each plain byte is data XOR mask XOR a header byte: byte 2 of the packet for the
                // first and third bytes of a group, byte 3 for the second. The fourth travels as a
                // plain 0.
                ASSERT_EQ(d[0] ^ m[0] ^ p[2], image[s]) << a << " " << j;
                ASSERT_EQ(d[1] ^ m[1] ^ p[3], image[s + 1]);
                ASSERT_EQ(d[2] ^ m[2] ^ p[2], image[s + 2]);
                ASSERT_EQ(d[3], 0);
            }
        }
        block2.push_back(packets[2]);
    }
    EXPECT_NE(block2[0], block2[1]);
    EXPECT_FALSE(
        std::equal(block2[0].begin() + 2056, block2[0].begin() + 4136, block2[1].begin() + 2056))
        << "the masks are drawn afresh";
    // One differing byte among the four is enough, since single random bytes may well agree by
    // chance.
    EXPECT_TRUE(block2[0][2] != block2[1][2] || block2[0][3] != block2[1][3] ||
                block2[0][4] != block2[1][4] || block2[0][5] != block2[1][5]);
}

namespace {

// A bench after start-up with a firmware file in the start directory, before the search.
struct UpgradeBench {
    kxtest::TempDir dir;
    std::vector<std::uint8_t> image;
    std::unique_ptr<SimBench> bench;

    // A blockWord of 0 leaves the block count to the packer. The file has to be written before
    // FormShow, which loads it from the start directory; with withFile false the core starts
    // without firmware.
    UpgradeBench(int units, std::vector<UnitConfig> configs, std::size_t length,
                 std::uint16_t blockWord = 0, bool withFile = true)
        : image(Image(length)) {
        fw::PackOptions options;
        options.blockWord = blockWord;
        if (withFile) WriteFile(dir.path() / "VozIRID.FWR", fw::Pack(image, options));
        bench = std::make_unique<SimBench>(units, std::move(configs));
        Core().FormShow(dir.str(), {});
    }
    kx::Core& Core() { return bench->Core(); }
    kxsim::BenchHost& Host() { return bench->Host(); }
    // Compares whole lines, including the fixed time stamp, so text must be everything that
    // follows the stamp and not just a part of it.
    bool Logged(const std::string& text) const {
        const auto& l = bench->Host().logged;
        return std::find(l.begin(), l.end(), "> 14:03:22 " + text) != l.end();
    }
    // The unit's firmware is the image followed by zeros, over the blocks it was sent.
    bool UnitHoldsImage(int unit) {
        const auto& got = bench->Unit(unit).Firmware();
        // Covers the padding of the last block as well: a 3000-byte image takes two blocks, so
        // bytes 3000 to 4095 must read as 0.
        const std::size_t span = std::size_t{Core().Firmware().Blocks()} * 2048;
        for (std::size_t i = 0; i < span; ++i) {
            const std::uint8_t want = i < image.size() ? image[i] : 0;
            if (got[i] != want) return false;
        }
        return true;
    }
};

// Builds a fault for a simulated unit. A non-zero nth picks one request of that kind, counted from
// 1; status and ticks matter to the Status and Delay actions.
kxsim::FaultRule Rule(RequestKind kind, kxsim::FaultAction action, std::uint32_t nth = 0,
                      std::uint8_t status = 0, std::uint32_t ticks = 0) {
    kxsim::FaultRule rule;
    rule.match.kind = kind;
    rule.match.nth = nth;
    rule.action = action;
    rule.status = status;
    rule.ticks = ticks;
    return rule;
}

}  // namespace

TEST(FirmwareUpgrade, ThreeChannelsUpgradeIndependently) {
    std::vector<UnitConfig> configs(3);
    // Configurations count from 0 but units and channels from 1, so this slows down unit 2.
    configs[1].faults.push_back(
        Rule(RequestKind::FirmwareBlock, kxsim::FaultAction::Delay, 0, 0, 40));
    UpgradeBench b(3, configs, 5 * 2048, 4096 + 5119);
    ASSERT_TRUE(b.Core().Firmware().Loaded());
    EXPECT_EQ(b.Core().Firmware().Blocks(), 5);
    b.Core().Timer2Timer();
    b.bench->Pump();
    ASSERT_EQ(b.Core().Search().FoundCount(), 3);

    b.Core().DoFirmwarePpgrade1Click();
    for (int c = 1; c <= 3; ++c) {
        // Checked before the bench runs on: the click itself logs the start, sets the operation
        // and sizes the gauge to the five blocks.
        EXPECT_TRUE(b.Logged("开始升级编程器" + std::to_string(c) + "固件......"));
        EXPECT_EQ(b.Core().Channel(c).Operation(), kx::OperationCode::FirmwareUpgrade);
        EXPECT_EQ(b.Core().Channel(c).gauge().maximum, 5u);
    }
    // Far fewer ticks than the 40 of the delay, so channel 2 must still be waiting for an answer.
    b.bench->Tick(5);
    // Channel 2's unit answers slowly; the others finish meanwhile.
    EXPECT_FALSE(b.Core().Channel(1).Busy());
    EXPECT_FALSE(b.Core().Channel(3).Busy());
    EXPECT_TRUE(b.Core().Channel(2).Busy());
    EXPECT_FALSE(b.Logged("Firmware 2 Upgrade Completed!"));
    ASSERT_TRUE(b.bench->RunUntilIdle(2000));
    for (int c = 1; c <= 3; ++c) {
        auto& unit = b.bench->Unit(c);
        EXPECT_EQ(unit.FirmwareBlocksReceived(), 5u) << c;
        // As many requests as blocks received, so no block was sent twice.
        EXPECT_EQ(unit.CountOf(RequestKind::FirmwareBlock), 5u) << c;
        EXPECT_TRUE(unit.FirmwareClosed()) << c;
        // The streamed text is evaluated only when the check fails, so element 0 is not read from
        // an empty list.
        EXPECT_TRUE(unit.Violations().empty()) << unit.Violations()[0];
        EXPECT_TRUE(b.UnitHoldsImage(c)) << c;
        EXPECT_TRUE(b.Logged("Firmware " + std::to_string(c) + " Upgrade Completed!"));
        const auto& g = b.Core().Channel(c).gauge();
        EXPECT_EQ(g.position, g.maximum);
        EXPECT_EQ(g.colour, GaugeColour::Blue);
        EXPECT_EQ(b.Core().Channel(c).Operation(), kx::OperationCode::Idle);
    }
}

// Unit 2 answers its second of four blocks with an error status. Its channel must stop there with
// a red gauge, while channel 1 completes its upgrade undisturbed.
TEST(FirmwareUpgrade, FailureStatusStopsThatChannel) {
    std::vector<UnitConfig> configs(2);
    configs[1].faults.push_back(
        Rule(RequestKind::FirmwareBlock, kxsim::FaultAction::Status, 2, 0x2C));
    UpgradeBench b(2, configs, 4 * 2048);
    b.Core().Timer2Timer();
    b.bench->Pump();
    b.Core().DoFirmwarePpgrade1Click();
    ASSERT_TRUE(b.bench->RunUntilIdle(2000));
    EXPECT_TRUE(b.bench->Unit(1).FirmwareClosed());
    EXPECT_TRUE(b.UnitHoldsImage(1));
    // The refused block is not repeated and the remaining two are not sent.
    EXPECT_EQ(b.bench->Unit(2).CountOf(RequestKind::FirmwareBlock), 2u);
    EXPECT_FALSE(b.bench->Unit(2).FirmwareClosed());
    EXPECT_TRUE(b.Logged("Channel 2: Flash Memory错误！"));
    EXPECT_FALSE(b.Logged("Firmware 2 Upgrade Completed!"));
    EXPECT_EQ(b.Core().Channel(2).gauge().colour, GaugeColour::Red);
    EXPECT_FALSE(b.Core().Channel(2).Busy());
}

// Here the search itself starts the upgrade, without a menu click, when the unit reports a
// different firmware name and a file is loaded. Without a file the unit is left unidentified.
TEST(FirmwareUpgrade, IdentificationOfOtherFirmwareStartsTheUpgrade) {
    for (const bool withFile : {true, false}) {
        std::vector<UnitConfig> configs(1);
        configs[0].name = "Korvex200 V1.3";
        UpgradeBench b(1, configs, 3000, 0, withFile);
        EXPECT_EQ(b.Core().Firmware().Loaded(), withFile);
        b.Core().Timer2Timer();  // the start-up search
        ASSERT_TRUE(b.bench->RunUntilIdle(2000));
        EXPECT_EQ(b.Logged("开始升级编程器1固件......"), withFile);
        EXPECT_EQ(b.bench->Unit(1).FirmwareClosed(), withFile);
        // Zero in both runs: a unit sent into an upgrade does not count as found by that search.
        EXPECT_EQ(b.Core().Search().FoundCount(), 0);
        if (!withFile) {
            EXPECT_FALSE(b.Core().Channel(1).Identified());
            continue;
        }
        EXPECT_TRUE(b.UnitHoldsImage(1));
        EXPECT_TRUE(b.Logged("Firmware 1 Upgrade Completed!"));
        // Restarted on its new firmware, the unit is found by the next search.
        b.Core().BitBtnFindDevClick();
        b.bench->Pump();
        EXPECT_EQ(b.Core().Search().FoundCount(), 1);
        EXPECT_TRUE(b.Logged("Channel 1: 找到设备：Korvex200QTS!"));
    }
}

// The third of four block requests gets no answer, so the timeout has to end the operation; the
// unit never receives the end of the firmware and stays unclosed.
TEST(FirmwareUpgrade, SilentUnitTimesOut) {
    std::vector<UnitConfig> configs(1);
    configs[0].faults.push_back(Rule(RequestKind::FirmwareBlock, kxsim::FaultAction::Drop, 3));
    UpgradeBench b(1, configs, 4 * 2048);
    b.Core().Timer2Timer();
    b.bench->Pump();
    b.Core().DoFirmwarePpgrade1Click();
    ASSERT_TRUE(b.bench->RunUntilIdle(3000));
    EXPECT_TRUE(b.Logged("芯片 1 ：操作超时！"));
    EXPECT_FALSE(b.bench->Unit(1).FirmwareClosed());
    EXPECT_EQ(b.Core().Channel(1).gauge().colour, GaugeColour::Red);
}
