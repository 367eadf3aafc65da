// The simulated unit on its own: requests built byte by byte from the wire layouts, replies
// decoded with the program's receive path.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "channels/ChannelRecord.h"
#include "channels/ReceivePath.h"
#include "sim/SimOptions.h"
#include "sim/SimUnit.h"
#include "wire/FrameCodec.h"
#include "wire/Scramble.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kxsim::RequestKind;
using kxsim::SimUnit;
using kxsim::UnitConfig;

// Stores the low 16 bits low byte first and drops the rest, so a wider value is cut without
// notice: 0x1234 becomes 34 12. The caller must have two bytes of room at p.
void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
// The inverse of Put16: bytes 34 12 read back as 0x1234. Nothing is bounds-checked, so callers
// make sure of the reply's size first.
std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Chip bytes 3-5 of every request: series 0x50, chip code 0x01, list position 2.
constexpr std::uint8_t kSeries = 0x50, kChipCode = 0x01, kChipIndex = 2;

// An 80-byte JobHeader for a chip of kb KiB at address 0.
Bytes JobHeader(std::uint16_t kb, std::uint16_t flashCrc = 0, std::uint16_t eepSize = 0) {
    // Starts from zeros, so every offset not set below goes out as 0. The chip bytes repeat those
    // Request puts at the same offsets 3-5 of the packet.
    Bytes jh(80, 0);
    jh[3] = kSeries;
    jh[4] = kChipCode;
    jh[5] = kChipIndex;
    jh[6] = 0x33;  // pseudo-random
    jh[7] = 0x0F;
    jh[10] = 0x12;
    jh[11] = 0x34;
    // The last flash address without its low byte: 32 KiB ends at 0x7FFF, which gives 0x7F.
    Put16(&jh[14], (kb * 1024u - 1) >> 8);
    Put16(&jh[16], kb);
    Put16(&jh[18], 256);
    // Together with the 256 at offset 18 this describes the whole flash: 32 KiB gives 128, and 128
    // times 256 is 32768 bytes.
    Put16(&jh[20], kb * 4u);
    Put16(&jh[22], eepSize);
    jh[32] = 0x80;
    jh[37] = 0x80;
    jh[46] = 10;
    Put16(&jh[60], flashCrc);
    return jh;
}

// Builds a whole packet, not yet framed: eight header bytes, the payload from offset 8, then a
// two-byte check. The check must be computed last, since it covers everything from byte 0 to the
// last payload byte at index 7 + n. The length field holds the payload size alone, so a packet is
// always ten bytes longer than its length field says.
Bytes Request(std::uint8_t opcode, std::uint16_t parameter, const Bytes& payload) {
    Bytes p(10 + payload.size(), 0);
    p[0] = opcode;
    Put16(&p[1], parameter);
    p[3] = kSeries;
    p[4] = kChipCode;
    p[5] = kChipIndex;
    Put16(&p[6], static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), p.begin() + 8);
    Put16(&p[8 + payload.size()],
          kx::FrameCrc16(p.data(), 0, static_cast<std::uint32_t>(7 + payload.size())));
    return p;
}

// The sub-command travels in the low byte of the parameter. The payload has a fixed 208 bytes: the
// 80-byte header, then 128 zeros. Those zeros matter, because the unit notes a violation when it
// finds other values there.
Bytes ChipCommand(std::uint8_t sub, const Bytes& jh) {
    Bytes payload(208, 0);
    std::copy(jh.begin(), jh.end(), payload.begin());
    return Request(0x93, sub, payload);
}

// Same payload layout as ChipCommand, but the opcode is the caller's and the parameter is a
// position in KiB: 4 reads from byte 4096 on.
Bytes ReadBlock(std::uint8_t opcode, std::uint16_t parameter, const Bytes& jh) {
    Bytes payload(208, 0);
    std::copy(jh.begin(), jh.end(), payload.begin());
    return Request(opcode, parameter, payload);
}

// The payload is the 80-byte header followed by exactly 4096 data bytes. data must hold at least
// that many; anything beyond is ignored, so a whole image may be passed to send its first block.
// The parameter is the block's position in KiB.
Bytes ProgramBlock(std::uint16_t parameter, const Bytes& jh, const Bytes& data) {
    Bytes payload(jh);
    payload.insert(payload.end(), data.begin(), data.begin() + 4096);
    return Request(0x95, parameter, payload);
}

// Carries only the first 64 header bytes, of which 48-51 are overwritten with the start address
// and 52-53 with the byte count, both low byte first. The header passed in must have at least 64
// bytes and is not changed itself.
Bytes ReadAddress(std::uint32_t start, std::uint16_t count, const Bytes& jh) {
    Bytes payload(jh.begin(), jh.begin() + 64);
    for (int i = 0; i < 4; ++i) payload[48 + i] = static_cast<std::uint8_t>(start >> (8 * i));
    Put16(&payload[52], count);
    return Request(0x93, 0x79, payload);
}

// The 512-byte settings block, then the request carrying it twice, scrambled.
Bytes SettingsBlock(std::uint16_t kb, std::uint8_t flags = 0, std::uint32_t maxCount = 0xFFFFFFFF,
                    std::uint16_t eepSize = 0) {
    // Layout: signature at 0, the job header at 4-83, flags at 84, and the check and sum in the
    // last four bytes. Set any further field before the check is computed.
    Bytes b(512, 0);
    std::memcpy(b.data(), "ZWLP", 4);
    Bytes jh = JobHeader(kb, 0, eepSize);
    Put16(&jh[8], 0x4321);  // the salt
    std::copy(jh.begin(), jh.end(), b.begin() + 4);
    b[84] = flags;
    b[85] = 4;
    Put16(&b[86], 3);  // serial-number step
    for (int i = 0; i < 4; ++i) b[102 + i] = static_cast<std::uint8_t>(maxCount >> (8 * i));
    std::memcpy(&b[256], "FU6812L", 7);
    std::memcpy(&b[272], "app.hex", 7);
    // A recognisable filler for this range. The remainder of 255 is at most 254, so no filler byte
    // is 0xFF.
    for (int i = 320; i < 481; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 13 % 255);
    // The order is fixed: the check covers bytes 0-507, and the sum below covers bytes 0-509, so
    // it includes the check. Written the other way round, the sum would be wrong.
    Put16(&b[508], kx::FrameCrc16(b.data(), 0, 507));
    unsigned sum = 0;
    for (int i = 0; i < 510; ++i) sum += b[static_cast<std::size_t>(i)];
    // 510 bytes can add up to 130050, more than 16 bits hold, so only the low 16 bits are kept.
    Put16(&b[510], sum & 0xFFFF);
    return b;
}

// Takes the plain block, so a test can damage it beforehand and still get two equal halves. The
// key alternates byte by byte and 512 is even, so both halves are scrambled alike. Scrambling has
// to precede Request, whose packet check covers the scrambled bytes.
Bytes SettingsRequest(const Bytes& block) {
    Bytes payload(block);
    payload.insert(payload.end(), block.begin(), block.end());
    const auto key = kx::ScrambleKeyFor(0);
    // Pins the key for parameter 0, the parameter this request is sent with, so a change in key
    // derivation shows up here and not as a refused block.
    EXPECT_EQ(key.k0, kx::kScrambleK1 | 0x80);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= (i % 2 == 0) ? key.k0 : key.k1;
    return Request(0x53, 0, payload);
}

// Fed to the unit exactly as it stands, delimiters included. It has no length or check field, so
// it must not go through Request or Frame.
const Bytes kSyncFrame = {0xC0, 0xA3, 0xA5, 0x35, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// A complete packet with its length at bytes 6-7 and its last two bytes where Request puts the
// check. It needs Frame but not Request.
const Bytes kStartPacket = {0x8A, 0x52, 0x45, 0x53, 0x54, 0xA8, 0x02, 0x00, 0x00, 0x00, 0xCD, 0x02};

// The buffer is made large enough before the encoded length is known, then cut to the count
// EncodeFrame returns.
Bytes Frame(const Bytes& packet) {
    Bytes out(2 * packet.size() + 7);
    out.resize(
        kx::EncodeFrame(packet.data(), static_cast<std::uint16_t>(packet.size()), out.data()));
    return out;
}

// The name as the program reads it from an identification reply: n + 1 bytes from offset
// 28, cut at the first byte below 0x20 or from 0x80 up.
std::string IdentName(const Bytes& r) {
    // The length field is read before any bound is looked at, so r must have at least eight bytes.
    // The loop itself stops at the end of r even if the length claims more.
    const std::size_t n = Get16(&r[6]);
    std::string name;
    for (std::size_t i = 28; i <= 28 + n && i < r.size(); ++i) {
        if (r[i] < 0x20 || r[i] >= 0x80) break;
        name += static_cast<char>(r[i]);
    }
    return name;
}

// A unit and the program's receive path for its output.
struct Rig {
    explicit Rig(UnitConfig config = {}) : unit(std::move(config), 1) {}

    // Everything the unit has sent so far, decoded, in order.
    std::vector<Bytes> Drain() {
        // Takes chunks until the unit has none left. A chunk need not hold a whole frame: the
        // receive state in rx carries a partial frame to the next chunk, and even to the next
        // Drain. Each packet is copied out inside the callback, because the next frame is decoded
        // into the same buffer.
        std::vector<Bytes> packets;
        while (unit.OutputSize() > 0) {
            const Bytes chunk = unit.TakeOutput();
            kx::ReceiveChunk(*rx, chunk.data(), chunk.size(), [&](kx::ChannelBuffers& ch) {
                const std::uint8_t r = kx::DecodeFrame(ch, ch.FrameBuffer.data(), ch.FrameLength);
                EXPECT_EQ(r, 0);
                packets.emplace_back(ch.PacketBuffer.begin(),
                                     ch.PacketBuffer.begin() + ch.PacketLength);
            });
        }
        return packets;
    }
    // Returns only what is ready without a tick, so the list is empty for a delayed, dropped or
    // withheld reply.
    std::vector<Bytes> Send(const Bytes& packet) {
        unit.Feed(Frame(packet));
        return Drain();
    }
    // The one reply to a request.
    Bytes Ask(const Bytes& packet) {
        // A wrong number of replies fails the test but does not stop it. With no reply the result
        // is empty, which StatusOf turns into -1; a test that indexes the reply directly has to
        // check its size first.
        auto replies = Send(packet);
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? Bytes{} : replies.front();
    }
    Bytes Sync() {
        unit.Feed(kSyncFrame);
        auto replies = Drain();
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? Bytes{} : replies.front();
    }

    SimUnit unit;
    std::unique_ptr<kx::ChannelBuffers> rx = std::make_unique<kx::ChannelBuffers>();
};

// The size test comes first because the later terms read r[6], r[7] and the last two bytes. A
// one-byte status reply has 11 bytes: length 1, checked bytes 0-8, check at 9-10.
bool CheckOk(const Bytes& r) {
    return r.size() >= 10 && Get16(&r[6]) + 10u == r.size() &&
           kx::FrameCrc16(r.data(), 0, static_cast<std::uint32_t>(r.size() - 3)) ==
               Get16(&r[r.size() - 2]);
}

// The status the program takes from a reply: the byte of a one-byte payload, else 0.
int StatusOf(const Bytes& r) {
    // A missing, short or damaged reply gives -1, which no real status can equal. A longer payload
    // gives 0, so 0 alone does not say what came back: the 12-byte chip ID also yields 0, and
    // tests of such replies look at the payload as well.
    if (!CheckOk(r)) return -1;
    return Get16(&r[6]) == 1 ? r[8] : 0;
}

// Values run from 0 to 250, so none looks like erased flash, which reads 0xFF. The sequence
// repeats every 251 bytes, which does not divide 4096, so neighbouring blocks of one image differ
// and a block stored in the wrong place is noticed.
Bytes Pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251);
    return b;
}

// A separate bit-by-bit CRC, highest bit first, starting from 0xFFFF with polynomial 0x1021. It
// does not call FrameCrc16, so the checksums the unit reports are compared with an independent
// result.
std::uint16_t ReferenceCrc(const Bytes& data) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : data) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// ---- identification ----

TEST(SimUnitIdent, NameAndHeaderFollowTheIdentificationRules) {
    // A name this long ends at offset 178, so the reply has to grow with the name to pass the
    // bounds checked below.
    const std::string longName(150, 'N');
    struct Case {
        std::string name;
        bool marker;
    } cases[] = {{"Korvex200QTS", false},
                 {"Korvex200QTS V2", false},
                 {"Korvex200", false},
                 {"Prog7", true},
                 {longName, false}};
    for (const Case& c : cases) {
        UnitConfig config;
        config.name = c.name;
        config.marker = c.marker;
        Rig rig(config);
        const Bytes r = rig.Sync();
        ASSERT_GE(r.size(), 30u) << c.name;
        EXPECT_EQ(r[0], 0xA3);
        EXPECT_EQ(r[1], 0xA5);
        EXPECT_EQ(r[2], 0x35);
        EXPECT_NE(Get16(&r[6]), 0);
        EXPECT_TRUE(CheckOk(r)) << c.name;
        EXPECT_EQ(IdentName(r), c.name);
        // The name ends inside the packet, before its check.
        EXPECT_EQ(r[28 + c.name.size()], 0);
        EXPECT_LT(28 + c.name.size(), r.size() - 2);
        // Comparing two booleans checks both directions: the two marker bytes must be there when
        // configured and must not both be there otherwise.
        EXPECT_EQ(r[8] == 'Q' && r[9] == 'J', c.marker) << c.name;
        EXPECT_TRUE(rig.unit.Violations().empty());
    }
}

TEST(SimUnitIdent, SyncInsideNoiseAndDelimiterRunsIsAnswered) {
    Rig rig;
    Bytes wire = {0x00, 0x13, 0xC0, 0xC0, 0xC0};
    // Starts at the second byte because the last 0xC0 of the run already serves as the opening
    // delimiter. The noise and the empty gaps between delimiters must produce no reply of their
    // own.
    wire.insert(wire.end(), kSyncFrame.begin() + 1, kSyncFrame.end());
    rig.unit.Feed(wire);
    const auto replies = rig.Drain();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(IdentName(replies[0]), "Korvex200QTS");
}

// ---- download and the settings block ----

TEST(SimUnitDownload, SettingsAndBlocksAreKept) {
    Rig rig;
    const Bytes block = SettingsBlock(32);
    EXPECT_EQ(StatusOf(rig.Ask(SettingsRequest(block))), 0);
    ASSERT_TRUE(rig.unit.Settings().has_value());
    EXPECT_EQ(rig.unit.Settings()->FlashKB(), 32);
    EXPECT_EQ(rig.unit.Settings()->ChipName(), "FU6812L");
    EXPECT_EQ(rig.unit.Settings()->ProductName(), "app.hex");
    const Bytes image = Pattern(32 * 1024, 7);
    // p counts KiB, so it steps by 4 for each 4096-byte block; the last block, p = 28, ends at
    // byte 32767.
    for (std::uint16_t p = 0; p < 32; p += 4) {
        const Bytes data(image.begin() + p * 1024, image.begin() + p * 1024 + 4096);
        EXPECT_EQ(StatusOf(rig.Ask(Request(0x55, p, data))), 0) << p;
    }
    ASSERT_GE(rig.unit.Image().size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), rig.unit.Image().begin()));
    // The streamed text is evaluated only when the expectation fails, which means the list has an
    // entry; front() is never called on an empty list here.
    EXPECT_TRUE(rig.unit.Violations().empty()) << rig.unit.Violations().front();
}

TEST(SimUnitDownload, DamagedSettingsBlockIsRefused) {
    // The faults overlap: changing byte 0 also spoils the check and the sum, and changing byte 508
    // also spoils the sum, which covers it. Only byte 511 breaks the sum alone.
    struct Case {
        const char* what;
        int byte;  // in the plain 512-byte block; -1: only the second half is changed
    } cases[] = {{"signature", 0}, {"check", 508}, {"sum", 511}, {"one half", -1}};
    for (const Case& c : cases) {
        Rig rig;
        Bytes block = SettingsBlock(32);
        Bytes request;
        if (c.byte >= 0) {
            // Damaged before the request is built, so both halves agree and the packet check is
            // right. Only the contents of the block can cause the refusal.
            block[static_cast<std::size_t>(c.byte)] ^= 0x01;
            request = SettingsRequest(block);
        } else {
            request = SettingsRequest(block);
            request[8 + 512 + 100] ^= 0x01;
            // The packet check is renewed after the change in the second half. Otherwise the unit
            // would answer 0x23 for a bad packet and never compare the halves.
            Put16(&request[8 + 1024], kx::FrameCrc16(request.data(), 0, 7 + 1024));
        }
        EXPECT_EQ(StatusOf(rig.Ask(request)), 0x31) << c.what;
        EXPECT_FALSE(rig.unit.Settings().has_value()) << c.what;
        EXPECT_FALSE(rig.unit.Violations().empty()) << c.what;
    }
}

TEST(SimUnitDownload, WrongPacketCheckGivesCheckError) {
    Rig rig;
    Bytes request = ChipCommand(0x05, JobHeader(32));
    // Only the high byte of the packet check is changed; the command itself is valid and would
    // otherwise get 0x06.
    request.back() ^= 0x40;
    EXPECT_EQ(StatusOf(rig.Ask(request)), 0x23);
}

TEST(SimUnitDownload, BlocksOutOfOrderAreNoted) {
    Rig rig;
    EXPECT_EQ(StatusOf(rig.Ask(SettingsRequest(SettingsBlock(32)))), 0);
    EXPECT_EQ(StatusOf(rig.Ask(Request(0x55, 0, Pattern(4096, 1)))), 0);
    // Position 8 follows 0, so the block at 4 is skipped. The unit still accepts it with status 0
    // and only records the gap, so the violations list is the one place where it shows.
    EXPECT_EQ(StatusOf(rig.Ask(Request(0x55, 8, Pattern(4096, 1)))), 0);
    ASSERT_EQ(rig.unit.Violations().size(), 1u);
    EXPECT_NE(rig.unit.Violations()[0].find("out of order"), std::string::npos);
}

// ---- chip commands ----

TEST(SimUnitChip, BlankCheckAnswersByChipState) {
    struct Case {
        const char* spec;
        int status;
    } cases[] = {{"blank", 0x06},          {"not-blank", 0x15},      {"protected=write", 0x10},
                 {"protected=read", 0x13}, {"protected=both", 0x5A}, {"absent", 0x0B},
                 {"code=7", 0x36},         {"flash-kb=16", 0x51}};
    for (const Case& c : cases) {
        UnitConfig config;
        ASSERT_EQ(kxsim::ApplyChip(c.spec, config), "");
        Rig rig(config);
        // The request is the same each time: chip code 1 and 32 KiB. The specs code=7 and
        // flash-kb=16 therefore make the chip disagree with the header, while the others change
        // only its contents, protection or presence.
        EXPECT_EQ(StatusOf(rig.Ask(ChipCommand(0x05, JobHeader(32)))), c.status) << c.spec;
    }
}

TEST(SimUnitChip, EraseProgramVerifyReadBack) {
    UnitConfig config;
    config.chip.blank = false;
    config.chip.writeProtected = true;
    Rig rig(config);
    const Bytes image = Pattern(24 * 1024, 3);  // 24 KiB: the last block is a whole 4 KiB
    // Taken over all 24 KiB, the same extent the header gives as flash size, so it can match what
    // the unit computes over the chip.
    const std::uint16_t crc = ReferenceCrc(image);
    const Bytes jh = JobHeader(24, crc);

    EXPECT_EQ(StatusOf(rig.Ask(ProgramBlock(0, jh, image))), 0x10);  // still protected
    // The erase lifts the write protection as well as clearing the data; without it, each block
    // below would be refused with 0x10.
    EXPECT_EQ(StatusOf(rig.Ask(ChipCommand(0x03, jh))), 0x06);
    EXPECT_EQ(StatusOf(rig.Ask(ChipCommand(0x05, jh))), 0x06);
    for (std::uint16_t p = 0; p < 24; p += 4) {
        const Bytes data(image.begin() + p * 1024, image.begin() + p * 1024 + 4096);
        EXPECT_EQ(StatusOf(rig.Ask(ProgramBlock(p, jh, data))), 0) << p;
    }
    EXPECT_EQ(StatusOf(rig.Ask(ChipCommand(0x05, jh))), 0x15);

    Bytes r = rig.Ask(ChipCommand(0x55, jh));
    ASSERT_EQ(StatusOf(r), 0);  // a payload, not a one-byte status
    // In this reply, byte 8 is the result, bytes 10-11 the checksum computed from the chip and
    // bytes 12-13 the one given in the header.
    EXPECT_EQ(r[8], 0x06);
    EXPECT_EQ(Get16(&r[10]), crc);
    EXPECT_EQ(Get16(&r[12]), crc);

    // One changed bit in the expected checksum is enough for result 0x30. The two values now
    // differ, which shows which offset holds which.
    r = rig.Ask(ChipCommand(0x55, JobHeader(24, static_cast<std::uint16_t>(crc ^ 1))));
    EXPECT_EQ(r[8], 0x30);
    EXPECT_EQ(Get16(&r[10]), crc);
    EXPECT_EQ(Get16(&r[12]), crc ^ 1);

    r = rig.Ask(ReadBlock(0x9B, 4, jh));
    ASSERT_EQ(Get16(&r[6]), 4096);
    EXPECT_TRUE(std::equal(r.begin() + 8, r.begin() + 8 + 4096, image.begin() + 4096));

    // A full 4096 bytes come back although the header names only 1024. The flash holds 3 at
    // address 0, so the 0xFF shows that this opcode does not read the flash.
    r = rig.Ask(ReadBlock(0x9D, 0, JobHeader(24, crc, 1024)));
    ASSERT_EQ(Get16(&r[6]), 4096);
    EXPECT_EQ(r[8], 0xFF);

    r = rig.Ask(ReadAddress(0x1234, 16, jh));
    ASSERT_EQ(Get16(&r[6]), 16);
    EXPECT_TRUE(std::equal(r.begin() + 8, r.begin() + 24, image.begin() + 0x1234));

    // Programming over data that differs needs an erase first.
    EXPECT_EQ(StatusOf(rig.Ask(ProgramBlock(0, jh, Pattern(4096, 99)))), 0x04);
    // Refusals that depend on the chip's state, such as 0x10 and 0x04 above, are not recorded as
    // violations.
    EXPECT_TRUE(rig.unit.Violations().empty()) << rig.unit.Violations().front();
}

TEST(SimUnitChip, FlashOfSixKiBTakesTwoWholeBlocks) {
    Rig rig;
    const Bytes jh = JobHeader(6);
    EXPECT_EQ(StatusOf(rig.Ask(ProgramBlock(0, jh, Pattern(4096, 1)))), 0);
    // This block spans bytes 4096-8191 while the flash ends at 6143. It is accepted whole, but the
    // part past the end is discarded; the next block starts entirely outside and is refused.
    EXPECT_EQ(StatusOf(rig.Ask(ProgramBlock(4, jh, Pattern(4096, 2)))), 0);
    EXPECT_EQ(StatusOf(rig.Ask(ProgramBlock(8, jh, Pattern(4096, 3)))), 0x55);
    EXPECT_EQ(rig.unit.ChipState().Read(6 * 1024), 0xFF);  // beyond the flash: not written
}

TEST(SimUnitChip, ReadIdAndReadProtection) {
    UnitConfig config;
    ASSERT_EQ(kxsim::ApplyChip("uid=0102030405060708090A0B0C,protected=read", config), "");
    Rig rig(config);
    const Bytes r = rig.Ask(ChipCommand(0x3C, JobHeader(32)));
    ASSERT_EQ(Get16(&r[6]), 12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(r[8 + static_cast<std::size_t>(i)], i + 1);
    // Read protection blocks both ways of reading the flash, yet the chip ID above is still given.
    EXPECT_EQ(StatusOf(rig.Ask(ReadBlock(0x9B, 0, JobHeader(32)))), 0x13);
    EXPECT_EQ(StatusOf(rig.Ask(ReadAddress(0, 16, JobHeader(32)))), 0x13);
}

TEST(SimUnitChip, UnknownRequestsAndStaleBytes) {
    Rig rig;
    EXPECT_EQ(StatusOf(rig.Ask(ChipCommand(0x42, JobHeader(32)))), 0x25);
    // An unknown sub-command and an unknown opcode get the same status, and each adds one
    // violation.
    EXPECT_EQ(StatusOf(rig.Ask(Request(0x77, 0, Bytes(4, 0)))), 0x25);
    EXPECT_EQ(rig.unit.Violations().size(), 2u);

    Rig stale;
    Bytes payload(208, 0);
    const Bytes jh = JobHeader(32);
    std::copy(jh.begin(), jh.end(), payload.begin());
    // Offset 100 lies behind the 80-byte header, in the part ChipCommand leaves zero. The command
    // is carried out normally and the stray byte is only noted.
    payload[100] = 0xEE;
    EXPECT_EQ(StatusOf(stale.Ask(Request(0x93, 0x05, payload))), 0x06);  // still answered
    ASSERT_EQ(stale.unit.Violations().size(), 1u);
    EXPECT_NE(stale.unit.Violations()[0].find("stale"), std::string::npos);
}

// ---- off-line production ----

TEST(SimUnitProduction, ReportsEveryStageAndTheGivenResults) {
    UnitConfig config;
    ASSERT_EQ(kxsim::ApplyResults("ok,ng,rp", config), "");
    Rig rig(config);
    // The settings come first because the production run works from them; the start packet carries
    // no job of its own.
    EXPECT_EQ(StatusOf(rig.Ask(SettingsRequest(SettingsBlock(16)))), 0);
    rig.unit.Feed(Frame(kStartPacket));
    EXPECT_TRUE(rig.Drain().empty());  // no reply to the start request
    std::vector<Bytes> reports;
    for (int t = 0; t < 20; ++t) {
        rig.unit.Tick();
        for (Bytes& r : rig.Drain()) reports.push_back(std::move(r));
    }
    std::vector<int> finals;
    std::vector<int> stagesOfFirst;
    for (const Bytes& r : reports) {
        ASSERT_GE(r.size(), 8u);
        EXPECT_EQ(r[0], 0xFD);
        unsigned sum = 0;
        for (int i = 0; i < 8; ++i) sum += r[static_cast<std::size_t>(i)];
        // Reports are checked by their byte sum, which must be 0 modulo 256, and not by CheckOk.
        EXPECT_EQ(sum % 256, 0u);
        // This must stand before the next line: finals is still empty when the first 0xF0 report
        // arrives, so that closing stage is included and later chips are left out.
        if (finals.empty()) stagesOfFirst.push_back(r[1]);
        if (r[1] == 0xF0) finals.push_back(r[2]);
    }
    EXPECT_EQ(finals, (std::vector<int>{0x06, 0x31, 0x1E}));
    // 16 KiB: progress 0, 4, 8, 12 and the full 16.
    EXPECT_EQ(stagesOfFirst,
              (std::vector<int>{0x10, 0x20, 0x30, 0x40, 0x40, 0x40, 0x40, 0x40, 0x70, 0xA0, 0xF0}));
    EXPECT_FALSE(rig.unit.Producing());
    EXPECT_EQ(rig.unit.ChipsGood(), 1u);
    // Both ng and rp count as bad; only ok counts as good.
    EXPECT_EQ(rig.unit.ChipsBad(), 2u);
}

TEST(SimUnitProduction, CountLimitAndSerialNumbers) {
    UnitConfig config;
    config.chips = 10;
    Rig rig(config);
    // Count limit on (bit 6) with 4 chips, serial numbers on (bit 0) with step 3.
    EXPECT_EQ(StatusOf(rig.Ask(SettingsRequest(SettingsBlock(8, 0x41, 4)))), 0);
    rig.unit.Feed(Frame(kStartPacket));
    for (int t = 0; t < 20; ++t) {
        rig.unit.Tick();
        rig.Drain();
    }
    // Ten chips are offered, but the limit of 4 ends the run.
    EXPECT_EQ(rig.unit.ChipsReported(), 4u);
    // Four chips at step 3, counted from 0, leave 12 as the next number.
    EXPECT_EQ(rig.unit.NextSerial(), 12u);
}

// ---- faults ----

TEST(SimUnitFaults, RepliesFollowTheFaultRules) {
    // Three requests: sync, blank check, erase. The expected replies per request.
    struct Case {
        const char* spec;
        std::vector<int> replies;  // status of each reply in order (-1: bad check); sync = 99
        // Tells whether the command was carried out, apart from what was answered. A dropped reply
        // still leaves the chip erased, as with drop=erase#1, whereas a forced status replaces the
        // command, so status=erase:0x44 leaves the data in place.
        bool chipErased;
    } cases[] = {
        {"silent-from=2", {99}, false},
        {"drop=2", {99, 0x06}, true},
        {"drop=blank", {99, 0x06}, true},
        {"corrupt=blank", {99, -1, 0x06}, true},
        {"status=erase:0x44", {99, 0x15, 0x44}, false},
        {"status=3:0x2C", {99, 0x15, 0x2C}, false},
        {"drop=erase#1", {99, 0x15}, true},
    };
    for (const Case& c : cases) {
        UnitConfig config;
        // With data on the chip the blank check normally gives 0x15, and an erase makes a visible
        // difference.
        config.chip.blank = false;
        ASSERT_EQ(kxsim::ApplyFault(c.spec, config), "") << c.spec;
        Rig rig(config);
        // Requests are counted from 1 and the sync is one of them, so drop=2 hits the blank check
        // and status=3:0x2C the erase.
        rig.unit.Feed(kSyncFrame);
        rig.unit.Feed(Frame(ChipCommand(0x05, JobHeader(32))));
        rig.unit.Feed(Frame(ChipCommand(0x03, JobHeader(32))));
        std::vector<int> got;
        for (const Bytes& r : rig.Drain()) got.push_back(r[0] == 0xA3 ? 99 : StatusOf(r));
        EXPECT_EQ(got, c.replies) << c.spec;
        EXPECT_EQ(rig.unit.ChipState().Blank(0, 0xFFF), c.chipErased) << c.spec;
        // Requests count even when the unit stays silent or the reply is lost.
        EXPECT_EQ(rig.unit.RequestCount(), 3u);
    }
}

TEST(SimUnitFaults, DelayHoldsRepliesForTicksInOrder) {
    UnitConfig config;
    ASSERT_EQ(kxsim::ApplyFault("delay=blank:5", config), "");
    Rig rig(config);
    rig.unit.Feed(Frame(ChipCommand(0x05, JobHeader(32))));
    // Replies keep the order of the requests: this one is ready at once but must wait for the
    // blank check, so both appear on the fifth tick.
    rig.unit.Feed(Frame(ChipCommand(0x3C, JobHeader(32))));  // not delayed, but queued behind
    for (int t = 0; t < 4; ++t) {
        rig.unit.Tick();
        EXPECT_TRUE(rig.Drain().empty()) << t;
    }
    rig.unit.Tick();
    const auto replies = rig.Drain();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(StatusOf(replies[0]), 0x06);
    EXPECT_EQ(Get16(&replies[1][6]), 12);
}

TEST(SimUnitFaults, HangupSilencesTheUnitUntilReplugged) {
    UnitConfig config;
    ASSERT_EQ(kxsim::ApplyFault("hangup=2", config), "");
    Rig rig(config);
    EXPECT_EQ(IdentName(rig.Sync()), "Korvex200QTS");
    EXPECT_FALSE(rig.unit.TakeHangup());
    EXPECT_TRUE(rig.Send(ChipCommand(0x05, JobHeader(32))).empty());
    // Reading the hang-up also clears it, so it is reported once; the unit nevertheless stays
    // silent until Replug.
    EXPECT_TRUE(rig.unit.TakeHangup());
    EXPECT_FALSE(rig.unit.TakeHangup());
    rig.unit.Feed(kSyncFrame);
    EXPECT_TRUE(rig.Drain().empty());
    rig.unit.Replug();
    EXPECT_EQ(IdentName(rig.Sync()), "Korvex200QTS");
}

TEST(SimUnitFaults, ChunksAndNoiseStillDecodeToTheSameReplies) {
    UnitConfig config;
    ASSERT_EQ(kxsim::ApplyFault("chunks=3,noise", config), "");
    Rig rig(config);
    rig.unit.Feed(kSyncFrame);
    rig.unit.Feed(Frame(ChipCommand(0x3C, JobHeader(32))));
    std::size_t largest = 0;
    std::vector<Bytes> packets;
    while (rig.unit.OutputSize() > 0) {
        const Bytes chunk = rig.unit.TakeOutput();
        largest = std::max(largest, chunk.size());
        // Done by hand and not with Drain, because the chunk sizes are needed too. A failed ASSERT
        // here leaves only the callback, so the packet count is asserted again after the loop.
        kx::ReceiveChunk(*rig.rx, chunk.data(), chunk.size(), [&](kx::ChannelBuffers& ch) {
            ASSERT_EQ(kx::DecodeFrame(ch, ch.FrameBuffer.data(), ch.FrameLength), 0);
            packets.emplace_back(ch.PacketBuffer.begin(),
                                 ch.PacketBuffer.begin() + ch.PacketLength);
        });
    }
    EXPECT_EQ(largest, 3u);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(IdentName(packets[0]), "Korvex200QTS");
    EXPECT_EQ(Get16(&packets[1][6]), 12);
}

// The line damage a unit can put on its output: the same bytes as an undamaged unit's, cut
// after the start request, or with one delimiter lost or doubled.
TEST(SimUnitFaults, LineDamageCutsDropsOrDoublesTheOutput) {
    // A settings reply, then the reports of one chip after each of two start requests; and
    // where the first start request's output begins.
    auto output = [](const UnitConfig& config, std::size_t& afterReply, std::size_t& afterRun) {
        // Collects raw bytes, since decoding would hide the damage. The two positions handed back
        // are where the output of the first and the second start request begins.
        SimUnit unit(config, 1);
        unit.Feed(Frame(SettingsRequest(SettingsBlock(16))));
        Bytes out = unit.TakeOutput();
        afterReply = out.size();
        for (int start = 0; start < 2; ++start) {
            unit.Feed(Frame(kStartPacket));
            for (int t = 0; t < 5; ++t) {
                unit.Tick();
                const Bytes more = unit.TakeOutput();
                out.insert(out.end(), more.begin(), more.end());
            }
            if (start == 0) afterRun = out.size();
        }
        return out;
    };
    std::size_t reply = 0, run = 0;
    const Bytes clean = output(UnitConfig{}, reply, run);
    // The position of the k-th 0xC0 (from 1) in the clean output.
    auto delimiter = [&clean](std::size_t k) {
        std::size_t seen = 0;
        // Counts delimiters from 1 across the whole output; if there are fewer than k, the result
        // is the end position.
        for (std::size_t i = 0; i < clean.size(); ++i)
            if (clean[i] == 0xC0 && ++seen == k) return static_cast<long>(i);
        return static_cast<long>(clean.size());
    };
    struct Case {
        const char* what;
        const char* option;
        const char* value;
        std::function<Bytes()> expected;
    } const cases[] = {
        {"start mid-frame", "--start-mid-frame", "1:7",
         [&] {
             Bytes e = clean;
             // The later cut is made first. Removing the seven bytes at reply first would move
             // everything behind it and make run point seven bytes too far.
             e.erase(e.begin() + static_cast<long>(run), e.begin() + static_cast<long>(run) + 7);
             e.erase(e.begin() + static_cast<long>(reply),
                     e.begin() + static_cast<long>(reply) + 7);
             return e;
         }},
        {"third delimiter dropped", "--drop-delimiter", "1:3",
         [&] {
             Bytes e = clean;
             e.erase(e.begin() + delimiter(3));
             return e;
         }},
        {"second delimiter doubled", "--double-delimiter", "1:2",
         [&] {
             Bytes e = clean;
             e.insert(e.begin() + delimiter(2), 0xC0);
             return e;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxsim::SimOptions options;
        ASSERT_EQ(kxsim::ParseSimArgs({c.option, c.value}, options), "");
        std::size_t r = 0, n = 0;
        // The positions from the damaged run are not used: the expected bytes are built from the
        // clean output and its own positions.
        const Bytes damaged = output(options.configs[0], r, n);
        EXPECT_EQ(damaged, c.expected());
    }
}

// ---- firmware upgrade ----

TEST(SimUnitFirmware, BlocksUnmaskAndClosingRenamesTheUnit) {
    UnitConfig config;
    config.name = "Korvex200";
    Rig rig(config);
    EXPECT_EQ(IdentName(rig.Sync()), "Korvex200");
    const Bytes firmware = Pattern(4096, 11);
    // The fixed seed makes the masks the same in every run, so a failure can be repeated.
    std::mt19937 random(5);
    for (std::size_t block = 0; block < 2; ++block) {
        // The 4138 bytes are 8 of header, 2048 of masked data, 2080 of mask and 2 of check. Block
        // 1 has 4 in byte 1 and carries firmware bytes 2048-4095.
        Bytes p(4138, 0);
        p[0] = 0xB7;
        p[1] = static_cast<std::uint8_t>(block * 4);
        const std::uint16_t r = static_cast<std::uint16_t>(random() % 65525);
        Put16(&p[2], r);
        p[4] = static_cast<std::uint8_t>(random() % 255);
        p[5] = static_cast<std::uint8_t>(random() % 255);
        Put16(&p[6], 0x1020);
        for (std::size_t g = 0; g < 520; ++g)
            for (int k = 0; k < 3; ++k)
                p[2056 + 4 * g + static_cast<std::size_t>(k)] =
                    static_cast<std::uint8_t>(random() % 255);
        for (std::size_t j = 0; j < 512; ++j) {
            // Each group of four is masked with its own three mask bytes and with the low, high
            // and low byte of r. For block 1, j = 1, firmware bytes 2052-2054 go to packet bytes
            // 12-14 with the mask at 2060-2062. The fourth byte of a group is not sent, so the
            // comparison below skips it.
            const std::size_t s = 2048 * block + 4 * j;
            const std::uint8_t lo = static_cast<std::uint8_t>(r),
                               hi = static_cast<std::uint8_t>(r >> 8);
            p[8 + 4 * j] = firmware[s] ^ lo ^ p[2056 + 4 * j];
            p[9 + 4 * j] = firmware[s + 1] ^ hi ^ p[2057 + 4 * j];
            p[10 + 4 * j] = firmware[s + 2] ^ lo ^ p[2058 + 4 * j];
        }
        Put16(&p[4136], kx::FrameCrc16(p.data(), 0, 4135));
        EXPECT_EQ(StatusOf(rig.Ask(p)), 0);
    }
    EXPECT_EQ(rig.unit.FirmwareBlocksReceived(), 2u);
    for (std::size_t i = 0; i < firmware.size(); ++i)
        if (i % 4 != 3) {
            ASSERT_EQ(rig.unit.Firmware()[i], firmware[i]) << i;
        }
    Bytes close = {0xBD, 0x00, 0x52, 0x53, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0, 0};
    Put16(&close[10], kx::FrameCrc16(close.data(), 0, 9));
    EXPECT_EQ(StatusOf(rig.Ask(close)), 0);
    EXPECT_TRUE(rig.unit.FirmwareClosed());
    // The unit was configured as Korvex200 and answered so above; the new name comes from the
    // closing request.
    EXPECT_EQ(IdentName(rig.Sync()), "Korvex200QTS");
    EXPECT_TRUE(rig.unit.Violations().empty()) << rig.unit.Violations().front();
}

// ---- options ----

TEST(SimOptions, ParsesUnitsNamesChipsFaultsAndResults) {
    kxsim::SimOptions o;
    const std::string error = kxsim::ParseSimArgs({"--units",     "3",
                                                   "--name-of",   "2=Korvex200",
                                                   "--marker",    "3",
                                                   "--chip",      "1:protected=read",
                                                   "--fault",     "all:delay=program#2:50",
                                                   "--results",   "3:ok,ng,0x44",
                                                   "--chips",     "3:9",
                                                   "--pace",      "--print-env",
                                                   "--write-ini", "/tmp/x",
                                                   "--seconds",   "1.5"},
                                                  o);
    ASSERT_EQ(error, "");
    EXPECT_EQ(o.units, 3);
    EXPECT_EQ(o.configs[1].name, "Korvex200");
    EXPECT_EQ(o.configs[0].name, "Korvex200QTS");
    EXPECT_TRUE(o.configs[2].marker);
    EXPECT_TRUE(o.configs[0].chip.readProtected);
    // Unit n is configs[n - 1], and "all" reaches every entry: the eighth has the fault although
    // only three units were asked for.
    ASSERT_EQ(o.configs[7].faults.size(), 1u);
    EXPECT_EQ(o.configs[7].faults[0].action, kxsim::FaultAction::Delay);
    EXPECT_EQ(o.configs[7].faults[0].ticks, 50u);
    EXPECT_EQ(o.configs[7].faults[0].match.nth, 2u);
    // A result may be a word or a plain code: ok and ng become 6 and 0x31, and 0x44 is taken as it
    // is.
    EXPECT_EQ(o.configs[2].results, (std::vector<std::uint8_t>{6, 0x31, 0x44}));
    EXPECT_EQ(o.configs[2].chips, 9u);
    EXPECT_TRUE(o.pace && o.printEnv);
    EXPECT_EQ(o.iniDir, "/tmp/x");
    EXPECT_DOUBLE_EQ(o.seconds, 1.5);
}

TEST(SimOptions, ParsesLineDamagePerUnit) {
    kxsim::SimOptions o;
    ASSERT_EQ(kxsim::ParseSimArgs({"--start-mid-frame", "2:7", "--drop-delimiter", "all:3",
                                   "--double-delimiter", "1:0x10"},
                                  o),
              "");
    EXPECT_EQ(o.configs[1].startMidFrame, 7u);
    EXPECT_EQ(o.configs[0].startMidFrame, 0u);
    EXPECT_EQ(o.configs[5].dropDelimiter, 3u);
    // Counts may be written in hexadecimal: 0x10 is 16.
    EXPECT_EQ(o.configs[0].doubleDelimiter, 16u);
    EXPECT_EQ(o.configs[1].doubleDelimiter, 0u);
}

TEST(SimOptions, RejectsBadInput) {
    // Covers numbers out of range, missing values, unknown words and incomplete data. For example,
    // status 300 does not fit into a byte, and uid=0102 gives only two bytes.
    const std::vector<std::vector<std::string>> bad = {
        {"--units", "9"},           {"--units"},
        {"--chip", "9:blank"},      {"--chip", "1:protected=maybe"},
        {"--fault", "1:drop=0"},    {"--fault", "1:status=blank:300"},
        {"--fault", "1:drop=nope"}, {"--results", "1:ok,perhaps"},
        {"--chip", "1:uid=0102"},   {"--whatever"},
        {"--seconds", "soon"},      {"--fault", "2"},
        {"--drop-delimiter", "1"},  {"--start-mid-frame", "1:seven"}};
    for (const auto& args : bad) {
        // Fresh options for each case, so that nothing an earlier failed parse left behind can
        // influence the next.
        kxsim::SimOptions o;
        EXPECT_NE(kxsim::ParseSimArgs(args, o), "") << args[0];
    }
}

}  // namespace
