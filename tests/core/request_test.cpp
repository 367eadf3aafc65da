/*
 * Checks the bytes that the request senders put on a channel's port, using fake ports in place of
 * real ones. A test sets up the chip, the job settings and the channel phase, sends a request,
 * then turns the recorded wire bytes back into packets through the same receive and decode code
 * the program uses. The expected layout is an eight-byte header with the payload length at bytes 6
 * and 7, low byte first, then the payload and a two-byte CRC. Channels count from 1 and ports from
 * 0, so channel c writes to ports[c - 1].
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "channels/ReceivePath.h"
#include "channels/Requests.h"
#include "fakes.h"
#include "wire/ByteOrder.h"
#include "wire/FrameCodec.h"
#include "wire/Scramble.h"

using kxtest::CoreRig;

namespace {

// Decodes every frame a fake port was given back into plain packets.
std::vector<std::vector<std::uint8_t>> Packets(const std::vector<std::uint8_t>& wire) {
    // New buffers for each call, so no half-received frame carries over from an earlier one.
    auto ch = std::make_unique<kx::ChannelBuffers>();
    std::vector<std::vector<std::uint8_t>> packets;
    kx::ReceiveChunk(*ch, wire.data(), wire.size(), [&](kx::ChannelBuffers& c) {
        // A frame that fails to decode is skipped without a message, so callers must check the
        // packet count to notice it.
        if (kx::DecodeFrame(c, c.FrameBuffer.data(), c.FrameLength) == 0) {
            // Copied out here because the next frame is decoded into the same PacketBuffer.
            packets.emplace_back(c.PacketBuffer.begin(), c.PacketBuffer.begin() + c.PacketLength);
        }
    });
    return packets;
}

// Clears the port afterwards, so the next call sees just what was sent in between. A wrong count
// fails softly and may return an empty vector, so callers assert the size before indexing.
std::vector<std::uint8_t> OnlyPacket(kxtest::FakePort& port) {
    auto packets = Packets(port.written);
    EXPECT_EQ(packets.size(), 1u);
    port.written.clear();
    return packets.empty() ? std::vector<std::uint8_t>{} : packets[0];
}

// The CRC sits in the last two bytes, low byte first, and n - 3 is the index just before it: for
// 218 bytes the bounds are 0 and 215, with the CRC at 216 and 217. Requiring 10 bytes, header plus
// CRC, also keeps the unsigned n - 3 from wrapping.
bool CheckHolds(const std::vector<std::uint8_t>& p) {
    const auto n = p.size();
    return n >= 10 && kx::FrameCrc16(p.data(), 0, static_cast<std::uint32_t>(n - 3)) ==
                          (p[n - 2] | p[n - 1] << 8);
}

// The base class is built before the requests member, which needs core to exist. Ports are opened
// here because a request to a closed port writes nothing.
struct Rig : CoreRig {
    kx::Requests requests{core->Job(), core->Image(), core->Channels()};
    Rig() {
        for (auto& port : ports) port.open = true;
    }
};

}  // namespace

TEST(Requests, SyncAndStartAreFixedBytes) {
    Rig rig;
    for (int c = 1; c <= 8; ++c) {
        rig.requests.SendSyncRequest(c);
        EXPECT_EQ(rig.ports[c - 1].written,
                  (std::vector<std::uint8_t>{0xC0, 0xA3, 0xA5, 0x35, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF}));
        rig.ports[c - 1].written.clear();
        rig.requests.SendStartRequest(c);
        const std::vector<std::uint8_t> start = {0x8A, 0x52, 0x45, 0x53, 0x54, 0xA8,
                                                 0x02, 0x00, 0x00, 0x00, 0xCD, 0x02};
        std::vector<std::uint8_t> wire = {0xC0};
        wire.insert(wire.end(), start.begin(), start.end());
        // The closing 0xC0 is followed by five 0xFF bytes, the same tail as in the sync request
        // above.
        wire.insert(wire.end(), {0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        EXPECT_EQ(rig.ports[c - 1].written, wire) << "channel " << c;
    }
}

TEST(Requests, ChipCommandCarriesTheChipAndTheJobHeader) {
    Rig rig;
    ASSERT_TRUE(rig.core->Job().SelectChipByName("FU6812L"));
    // Leftovers of an earlier reply must not travel in the unwritten part: a reply that
    // fills the whole packet buffer with 0xAA comes first.
    std::vector<std::uint8_t> reply(kx::kPacketBufferSize + 2, 0xAA);
    reply.front() = reply.back() = 0xC0;
    rig.core->OnReceiveData(3, reply.data(), reply.size());
    // Proves the leftovers really are in the buffer; otherwise the zero check below could pass
    // without testing anything.
    ASSERT_EQ(rig.core->Channel(3).Buffers().PacketBuffer.back(), 0xAA);
    rig.requests.SendChipCommand(3, 0x05);
    const auto p = OnlyPacket(rig.ports[2]);
    // 8 header bytes + 208 of payload + 2 of CRC; 208 is the 0xD0, 0x00 at the end of the header.
    ASSERT_EQ(p.size(), 218u);
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.begin() + 8),
              (std::vector<std::uint8_t>{0x93, 0x05, 0x00, 0x50, 0x01, 0x02, 0xD0, 0x00}));
    EXPECT_EQ(p[8 + 3], 0x50) << "JobHeader at 8";
    EXPECT_EQ(p[8 + 45], 0x68);
    // The job header fills bytes 8 to 87, and the remaining 128 payload bytes must be cleared.
    for (int i = 88; i < 216; ++i) EXPECT_EQ(p[i], 0) << i;
    EXPECT_TRUE(CheckHolds(p));
}

// The image is indexed by chip address: block p carries chip addresses FlashStart + p KiB on,
// whatever offset a binary file was loaded at.
TEST(Requests, FlashAndProgramBlocksTakeTheImageFromTheFlashStart) {
    Rig rig;
    auto& core = *rig.core;
    ASSERT_TRUE(core.Job().SelectChipByName("FU6812L"));
    std::vector<std::uint8_t> image(0x4000);
    // i * 7 alone repeats every 256 bytes, which would make all 1 KiB blocks look alike. Adding i
    // >> 8 makes the pages differ, so a block taken from the wrong place is caught.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    ASSERT_TRUE(core.Image().LoadBytes(0, image));
    // A nonzero load offset that must not shift the blocks: the comparisons below still start at
    // 0x1000.
    core.Job().SetImageOffset(0x25);
    for (int c = 1; c <= 8; ++c) {
        core.Channels().SetPhase(c, 0, 4);
        rig.requests.SendProgramBlock(c);
        const auto prog = OnlyPacket(rig.ports[c - 1]);
        // The length bytes 0x50, 0x10 give 0x1050 = 4176, which is 80 bytes of job header plus
        // 4096 of image; header and CRC add 10.
        ASSERT_EQ(prog.size(), 4186u);
        EXPECT_EQ(prog[0], 0x95);
        EXPECT_EQ(prog[1], 4);
        EXPECT_EQ(prog[6], 0x50);
        EXPECT_EQ(prog[7], 0x10);
        // Block 4 starts at 4 * 1 KiB = 0x1000, although each packet carries 4 KiB.
        EXPECT_TRUE(std::equal(prog.begin() + 88, prog.begin() + 4184,
                               core.Image().Target().begin() + 0x1000));
        EXPECT_TRUE(CheckHolds(prog));
    }
    // With 2 as the second argument the download step sends flash data; the settings tests pass 0
    // and get the 0x53 packet.
    core.Channels().SetPhase(1, 2, 4);
    rig.requests.SendDownloadStep(1);
    const auto data = OnlyPacket(rig.ports[0]);
    ASSERT_EQ(data.size(), 4106u);
    EXPECT_EQ(data[0], 0x55);
    EXPECT_EQ(data[1], 4);
    EXPECT_TRUE(
        std::equal(data.begin() + 8, data.begin() + 4104, core.Image().Target().begin() + 0x1000));
    EXPECT_TRUE(CheckHolds(data));

    // A block counter past the image end is masked (program) or zero-filled (flash data),
    // never read out of bounds.
    core.Job().SetFlashRange(0x3FFFF0, core.Job().Settings().FlashEnd);
    core.Job().SetImageOffset(0x3FFFF0);
    core.Channels().SetPhase(2, 0, 0xFFFF);
    rig.requests.SendProgramBlock(2);
    core.Channels().SetPhase(2, 2, 0xFFFF);
    rig.requests.SendDownloadStep(2);
    // Both requests are still on the port, since neither was read back, and both must decode as
    // whole frames.
    EXPECT_EQ(Packets(rig.ports[1].written).size(), 2u);
}

TEST(Requests, SettingsBlockTravelsTwiceScrambled) {
    Rig rig;
    auto& core = *rig.core;
    ASSERT_TRUE(core.Job().SelectChipByName("FU6863L"));
    ASSERT_TRUE(core.Job().CollectJobSettings());
    core.Channels().SetPhase(5, 0, 0);
    rig.requests.SendDownloadStep(5);
    auto p = OnlyPacket(rig.ports[4]);
    ASSERT_EQ(p.size(), 1034u);
    EXPECT_EQ(p[0], 0x53);
    EXPECT_EQ(p[1] | p[2] << 8, 0);
    EXPECT_EQ(p[6] | p[7] << 8, 1024);
    // Compared while still scrambled, so the scramble must treat both 512-byte halves alike. The
    // serial number test compares them after descrambling.
    EXPECT_TRUE(std::equal(p.begin() + 8, p.begin() + 520, p.begin() + 520)) << "both halves equal";
    // Running the scramble again with the same key undoes it.
    kx::Scramble(p.data() + 8, 512, kx::ScrambleKeyFor(0));
    const std::uint8_t* blk = p.data() + 8;
    EXPECT_EQ(std::vector<std::uint8_t>(blk, blk + 4),
              (std::vector<std::uint8_t>{'Z', 'W', 'L', 'P'}));
    EXPECT_EQ(kx::FrameCrc16(blk, 0, 507), blk[508] | blk[509] << 8);
    // The 16-bit sum covers bytes 0 to 509, including the CRC at 508 and 509, so the CRC has to be
    // in place before the sum is taken.
    unsigned sum = 0;
    for (int i = 0; i < 510; ++i) sum += blk[i];
    EXPECT_EQ(sum & 0xFFFF, static_cast<unsigned>(blk[510] | blk[511] << 8));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blk + 256), 7), "FU6863L");
}

// A channel given a serial number of its own carries it as SnValue; every other byte of its
// block, and the whole block of a channel given none, is what the job's settings make.
TEST(Requests, SettingsBlockCarriesTheChannelsOwnSerialNumber) {
    Rig rig;
    auto& core = *rig.core;
    ASSERT_TRUE(core.Job().SelectChipByName("FU6812L"));
    core.Job().Controls().CheckBoxSN = true;
    core.Job().Controls().SNEdit1 = "1000";
    ASSERT_TRUE(core.Job().CollectJobSettings());
    // The block of channel c with the same pseudo-random bytes each time, descrambled.
    auto block = [&](int c) {
        // Restarting the generator from the same seed gives equal filler bytes, without which
        // blocks could not be compared byte by byte.
        core.Job().Random() = kx::Filler(7);
        core.Channels().SetPhase(c, 0, 0);
        rig.requests.SendDownloadStep(c);
        auto p = OnlyPacket(rig.ports[c - 1]);
        EXPECT_EQ(p.size(), 1034u);
        // The size check above does not stop the lambda, so this keeps the ranges below within
        // bounds.
        p.resize(1034);
        kx::Scramble(p.data() + 8, 1024, kx::ScrambleKeyFor(0));
        EXPECT_TRUE(std::equal(p.begin() + 8, p.begin() + 520, p.begin() + 520));
        return std::vector<std::uint8_t>(p.begin() + 8, p.begin() + 520);
    };
    // Taken before a serial source is set, so it holds the job's own number, 1000.
    const std::vector<std::uint8_t> shared = block(1);
    EXPECT_EQ(kx::wire::Get32(shared.data(), 92), 1000u);
    rig.requests.SetChannelSerial([](int c) -> std::optional<std::uint32_t> {
        if (c == 2) return std::nullopt;
        return 0x12345600u + static_cast<std::uint32_t>(c);
    });
    struct Case {
        int channel;
        std::uint32_t serial;
    };
    for (const Case& k : {Case{1, 0x12345601}, Case{2, 1000}, Case{3, 0x12345603}}) {
        SCOPED_TRACE(k.channel);
        const std::vector<std::uint8_t> own = block(k.channel);
        EXPECT_EQ(kx::wire::Get32(own.data(), 92), k.serial);
        // Stops at 508 because the CRC and sum after it change with the serial number; they are
        // recomputed and checked below.
        for (std::size_t i = 0; i < 508; ++i) {
            if (i < 92 || i > 95) {
                EXPECT_EQ(own[i], shared[i]) << "block byte " << i;
            }
        }
        EXPECT_EQ(kx::FrameCrc16(own.data(), 0, 507), kx::wire::Get16(own.data(), 508));
        unsigned sum = 0;
        for (std::size_t i = 0; i < 510; ++i) sum += own[i];
        EXPECT_EQ(sum & 0xFFFF, kx::wire::Get16(own.data(), 510));
        if (k.serial == 1000) {
            EXPECT_EQ(own, shared);
        }
    }
}

TEST(Requests, ReadBlocksAndReadAddress) {
    Rig rig;
    auto& core = *rig.core;
    ASSERT_TRUE(core.Job().SelectChipByName("FU6812L"));
    // The second argument picks the kind of read, 0 giving 0x9B and 1 giving 0x9D; the third is
    // the block counter, seen again in byte 1.
    core.Channels().SetPhase(1, 0, 8);
    rig.requests.SendReadBlock(1);
    core.Channels().SetPhase(1, 1, 8);
    rig.requests.SendReadBlock(1);
    const auto reads = Packets(rig.ports[0].written);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0][0], 0x9B);
    EXPECT_EQ(reads[1][0], 0x9D);
    EXPECT_EQ(reads[1][1], 8);
    rig.ports[0].written.clear();

    // The answer must be in place before the dialog runs, as the request takes its address and
    // length from what the dialog left in the job.
    rig.host.readAddressAnswer = std::make_pair(std::string("0x12345670"), std::string("1024"));
    core.Job().ReadAddressDialog();
    rig.requests.SendReadAddress(1);
    const auto p = OnlyPacket(rig.ports[0]);
    ASSERT_EQ(p.size(), 74u);
    EXPECT_EQ(p[0], 0x93);
    // The address 0x12345670 travels low byte first as 70 56 34 12, and the length 1024 = 0x0400
    // as 00 04.
    EXPECT_EQ(p[1], 0x79);
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 56, p.begin() + 62),
              (std::vector<std::uint8_t>{0x70, 0x56, 0x34, 0x12, 0x00, 0x04}));
    EXPECT_TRUE(CheckHolds(p));
}

TEST(Requests, ClosedPortDropsTheRequest) {
    Rig rig;
    for (auto& port : rig.ports) port.open = false;
    rig.requests.SendChipCommand(1, 0x03);
    rig.requests.SendSyncRequest(2);
    EXPECT_TRUE(rig.ports[0].written.empty());
    EXPECT_TRUE(rig.ports[1].written.empty());
}
