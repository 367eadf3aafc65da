// Frame codec, checksums and the receive path of a channel.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/Core.h"
#include "channels/ChannelRecord.h"
#include "channels/ReceivePath.h"
#include "core/fakes.h"
#include "wire/FrameCodec.h"

namespace kx {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A packet as the units send it: header, length n, payload, FrameCrc16 over the rest.
Bytes MakePacket(std::uint8_t code, const Bytes& payload) {
    Bytes p = {code,
               0x34,
               0x12,
               0x0A,
               0x0B,
               0x0C,
               static_cast<std::uint8_t>(payload.size() & 0xFF),
               static_cast<std::uint8_t>(payload.size() >> 8)};
    p.insert(p.end(), payload.begin(), payload.end());
    const std::uint16_t crc = FrameCrc16(p.data(), 0, static_cast<std::uint32_t>(p.size() - 1));
    p.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    p.push_back(static_cast<std::uint8_t>(crc >> 8));
    return p;
}

Bytes Encode(const Bytes& packet) {
    Bytes out(2 * packet.size() + 7);
    const std::uint16_t n =
        EncodeFrame(packet.data(), static_cast<std::uint16_t>(packet.size()), out.data());
    out.resize(n);
    return out;
}

// The register of the packet check, one byte at a time, as a reference for the fast form.
std::uint16_t PlainCrc(const std::uint8_t* p, std::size_t n) {
    std::uint16_t reg = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t poly = (reg & 1) ? 0x4A12 : 0;
        reg = static_cast<std::uint16_t>((reg >> 1) ^ p[i] ^ poly);
    }
    return reg;
}

// ---- checksums ----

struct SumCase {
    const char* name;
    Bytes data;
    std::uint32_t first;
    std::uint32_t last;
    std::uint16_t crc;
    std::uint32_t acc;
};

TEST(Checksums, CheckValuesAndRanges) {
    const Bytes abc = Str("abc");
    const SumCase cases[] = {
        {"abc", abc, 0, 2, 0x2543, 0xFEDA},
        {"sync bytes", {0xA3, 0xA5, 0x35}, 0, 2, 0x2546, 0x10000 - 0x17D},
        {"single zero", {0x00}, 0, 0, 0x0000, 0x10000},
        {"inner range", Str("xabcx"), 1, 3, 0x2543, 0xFEDA},
        {"sum wraps to 0xFFFF", Bytes(257, 0xFF), 0, 256, PlainCrc(Bytes(257, 0xFF).data(), 257),
         1},
        {"sum wraps to 0", Bytes(257, 0xFF) + Bytes{0x01}, 0, 257,
         PlainCrc((Bytes(257, 0xFF) + Bytes{0x01}).data(), 258), 0x10000},
        {"last before first", abc, 2, 1, 0, 0x10000},
        {"first beyond 16 MiB", abc, 0x1000000, 0x1000001, 0, 0},
        {"last beyond 16 MiB", abc, 0, 0x1000000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FrameCrc16(c.data.data(), c.first, c.last), c.crc);
        EXPECT_EQ(Acc16(c.data.data(), c.first, c.last), c.acc);
    }
    // What the request builders store: the low 16 bits of the negation, the plain sum.
    EXPECT_EQ(static_cast<std::uint16_t>(0u - Acc16(abc.data(), 0, 2)), 0x0126);
}

TEST(Checksums, FastCrcMatchesOneStepPerByte) {
    std::mt19937 rng(1234);
    Bytes data(20000);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    std::uniform_int_distribution<std::uint32_t> start(0, 1000);
    std::uniform_int_distribution<std::uint32_t> length(1, 19000);
    for (int i = 0; i < 300; ++i) {
        const std::uint32_t first = start(rng);
        // Short ranges around the 8-byte step as often as long ones.
        const std::uint32_t n = (i % 2) ? static_cast<std::uint32_t>(i % 40) + 1 : length(rng);
        SCOPED_TRACE(testing::Message() << "first " << first << " length " << n);
        EXPECT_EQ(FrameCrc16(data.data(), first, first + n - 1), PlainCrc(data.data() + first, n));
    }
}

// ---- encoding ----

TEST(EncodeFrame, EscapesDelimiterAndEscapeAndAddsTrailer) {
    const Bytes packet = {0x01, 0xC0, 0x02, 0xDB, 0xDC, 0xDD};
    const Bytes expected = {0xC0, 0x01, 0xDB, 0xDC, 0x02, 0xDB, 0xDD, 0xDC,
                            0xDD, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Encode(packet), expected);

    const Bytes worst(100, 0xC0);
    EXPECT_EQ(Encode(worst).size(), 2 * worst.size() + 7);
}

// Packets of every mix of ordinary bytes, delimiters and escapes, runs of them included, at
// the start, the end and next to each other, against the byte-by-byte encoding.
TEST(EncodeFrame, MatchesTheByteByByteEncoding) {
    const auto plain = [](const Bytes& packet) {
        Bytes out = {0xC0};
        for (const std::uint8_t b : packet) {
            if (b == 0xC0) {
                out.insert(out.end(), {0xDB, 0xDC});
            } else if (b == 0xDB) {
                out.insert(out.end(), {0xDB, 0xDD});
            } else {
                out.push_back(b);
            }
        }
        out.insert(out.end(), {0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        return out;
    };
    std::vector<Bytes> packets = {{}, {0xC0}, {0xDB}, {0xC0, 0xDB}, {0xDB, 0xC0}, Bytes(64, 0x41)};
    // Bytes 0xC0, 0xDB and their look-alikes 0xDC, 0xDD among ordinary ones, one packet in
    // four made of bytes to escape only.
    const std::uint8_t alphabet[] = {0xC0, 0xDB, 0xDC, 0xDD, 0x00, 0x41, 0x7F};
    std::mt19937 random(7);
    for (int i = 0; i < 500; ++i) {
        Bytes p(random() % 40);
        const std::size_t kinds = i % 4 == 0 ? 2 : std::size(alphabet);
        for (std::uint8_t& b : p) b = alphabet[random() % kinds];
        packets.push_back(p);
    }
    for (const Bytes& p : packets) ASSERT_EQ(Encode(p), plain(p));
}

// ---- the receive path ----

// What the response path sees of one raw frame.
struct Seen {
    std::uint8_t decode;  // DecodeFrame's result
    std::uint8_t status;  // CheckResponse's status when decode is 0
    std::uint8_t code;    // packet byte 0 when decode is 0
    std::size_t chunk;    // the chunk during which the frame was handled
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{decode " << int(s.decode) << ", status " << int(s.status) << ", code "
              << int(s.code) << ", chunk " << s.chunk << "}";
}

struct Receiver {
    std::unique_ptr<ChannelBuffers> ch = std::make_unique<ChannelBuffers>();
    std::vector<Seen> seen;
    std::vector<Bytes> packets;  // decoded packets of the frames that decoded
    std::size_t chunk = 0;

    void Feed(const Bytes& bytes) {
        ReceiveChunk(*ch, bytes.data(), bytes.size(), [this](ChannelBuffers& c) {
            const std::uint8_t r = DecodeFrame(c, c.FrameBuffer.data(), c.FrameLength);
            if (r != 0) {
                seen.push_back({r, 0, 0, chunk});
                return;
            }
            seen.push_back({0, CheckResponse(c, c.PacketLength), c.PacketBuffer[0], chunk});
            packets.emplace_back(c.PacketBuffer.begin(), c.PacketBuffer.begin() + c.PacketLength);
        });
        ++chunk;
    }
    void FeedAll(const std::vector<Bytes>& chunks) {
        for (const auto& c : chunks) Feed(c);
    }
};

std::vector<Bytes> Split(const Bytes& all, std::size_t piece) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < all.size(); i += piece)
        out.emplace_back(all.begin() + i, all.begin() + std::min(all.size(), i + piece));
    return out;
}

const Bytes kTrailer(5, 0xFF);

// The chunk that holds the closing delimiter of the frame at the end of all.
std::size_t LastChunk(const Bytes& all, std::size_t piece) {
    return (all.size() - kTrailer.size() - 1) / piece;
}

struct RxCase {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<Seen> expected;
};

std::vector<RxCase> RxCases() {
    const Bytes a = Encode(MakePacket(0x11, {}));
    const Bytes b = Encode(MakePacket(0x22, {0x04}));
    const Bytes c = Encode(MakePacket(0x33, {0xC0, 0xDB, 0x01, 0x02}));
    const Bytes status4 = MakePacket(0x44, {0x04});
    Bytes badCheck = status4;
    badCheck.back() ^= 0x01;
    const Bytes noise = {0x00, 0x55, 0xFF, 0xDB, 0xDC, 0x7E};

    // Cut right after the opening delimiter and between 0xDB and 0xDC of the first escape.
    const Bytes c1(c.begin(), c.begin() + 1), c2(c.begin() + 1, c.begin() + 10),
        c3(c.begin() + 10, c.end());

    const Bytes sevenBytes = Bytes{0xC0, 1, 2, 3, 4, 5, 6, 7, 0xC0};
    const Bytes badEscape = Bytes{0xC0, 1, 2, 3, 0xDB, 0x41, 5, 6, 7, 8, 0xC0};
    Bytes openEscape = Encode(MakePacket(0x55, {}));  // a dangling 0xDB before the close
    openEscape.insert(openEscape.end() - 6, 0xDB);

    // Garbage with no delimiter, well beyond RxBuffer, then a good frame.
    Bytes garbage(3 * kRxBufferSize);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i % 0xC0);

    // Raw frames around the FrameBuffer size: 0xC0 + body + 0xC0. A 4096-byte read reply
    // whose bytes all need escaping must still fit.
    const Bytes escapedReply = Encode(MakePacket(0x66, Bytes(4096, 0xC0)));
    const Bytes tooLong =
        Bytes{0xC0} + Bytes(kFrameBufferSize - 1, 0x5A);  // one too long once closed
    const Bytes huge = Bytes{0xC0} + Bytes(2 * kFrameBufferSize, 0x5A) + Bytes{0xC0} + kTrailer;

    // Damage on a line: a frame without its closing delimiter, one with it doubled.
    const Bytes aUnclosed = Bytes(a.begin(), a.end() - 6) + kTrailer;
    Bytes aDoubled = a;
    aDoubled.insert(aDoubled.end() - 5, 0xC0);
    const Bytes trailerFrame = Bytes{0xC0} + kTrailer;
    const Seen sa = {0, 0, 0x11, 0}, sb = {0, 0x04, 0x22, 0}, sc = {0, 0, 0x33, 0};

    return {
        {"two frames in one chunk", {a + b}, {{0, 0, 0x11, 0}, {0, 0x04, 0x22, 0}}},
        {"one frame in three pieces", {c1, c2, c3}, {{0, 0, 0x33, 2}}},
        {"runs of delimiters open one frame",
         {Bytes{0xC0, 0xC0, 0xC0} + a + Bytes{0xC0, 0xC0} + b},
         {{0, 0, 0x11, 0}, {0, 0x04, 0x22, 0}}},
        {"run split across chunks",
         {Bytes{0xC0, 0xC0}, Bytes{0xC0} + Bytes(a.begin() + 1, a.end())},
         {{0, 0, 0x11, 1}}},
        {"noise and trailers between frames",
         {noise + a + noise + kTrailer, noise + b + noise},
         {{0, 0, 0x11, 0}, {0, 0x04, 0x22, 1}}},
        {"seven bytes", {sevenBytes}, {{0x2A, 0, 0, 0}}},
        {"bad escape", {badEscape + a}, {{0x2A, 0, 0, 0}, {0, 0, 0x11, 0}}},
        {"escape open at the close is dropped", {openEscape}, {{0, 0, 0x55, 0}}},
        {"ten-byte reply", {a}, {{0, 0, 0x11, 0}}},
        {"status byte", {Encode(status4)}, {{0, 0x04, 0x44, 0}}},
        {"altered check", {Encode(badCheck)}, {{0, 0x23, 0x44, 0}}},
        {"garbage beyond RxBuffer in one chunk", {garbage + a}, {{0, 0, 0x11, 0}}},
        {"garbage beyond RxBuffer in chunks",
         Split(garbage + a, 2048),
         {{0, 0, 0x11, LastChunk(garbage + a, 2048)}}},
        {"4096 escaped bytes fit",
         Split(escapedReply, 2048),
         {{0, 0, 0x66, LastChunk(escapedReply, 2048)}}},
        {"raw frame longer than FrameBuffer is discarded",
         {tooLong, Bytes{0xC0} + kTrailer + a},
         {{0, 0, 0x11, 1}}},
        {"long frame in one chunk is discarded", {huge + b}, {{0, 0x04, 0x22, 0}}},
        {"long frame in chunks is discarded",
         Split(huge + b, 2048),
         {{0, 0x04, 0x22, LastChunk(huge + b, 2048)}}},
        // A damaged line costs the damaged frame at most, never the frames after it.
        {"joined mid-frame", {Bytes(a.begin() + 4, a.end()) + b + c}, {sb, sc}},
        {"joined at a closing delimiter", {Bytes(a.end() - 6, a.end()) + b + c}, {sb, sc}},
        {"opening delimiter lost", {Bytes(a.begin() + 1, a.end()) + b + c}, {sb, sc}},
        {"closing delimiter lost: the next opening closes the frame, trailer and all",
         {aUnclosed + b + c},
         {{0, 0x23, 0x11, 0}, sb, sc}},
        {"closing delimiter doubled", {aDoubled + b + c}, {sa, sb, sc}},
        {"frames of a trailer alone are no frames",
         {trailerFrame + trailerFrame + trailerFrame + b},
         {sb}},
        {"a short frame gives up its closing delimiter",
         {sevenBytes + kTrailer + noise + a},
         {{0x2A, 0, 0, 0}, sa}},
        {"noise after a short frame is not reported",
         {sevenBytes + noise + a},
         {{0x2A, 0, 0, 0}, sa}},
        {"short frames back to back",
         {sevenBytes + sevenBytes},
         {{0x2A, 0, 0, 0}, {0x2A, 0, 0, 0}}},
        {"joined mid-frame, the cut frame's end in the next chunk",
         {Bytes(a.begin() + 4, a.end() - 3), Bytes(a.end() - 3, a.end()) + b},
         {{0, 0x04, 0x22, 1}}},
        {"a given-up delimiter at the end of a chunk",
         {sevenBytes, kTrailer + noise + a},
         {{0x2A, 0, 0, 0}, {0, 0, 0x11, 1}}},
    };
}

TEST(ReceivePath, Cases) {
    for (const auto& c : RxCases()) {
        SCOPED_TRACE(c.name);
        Receiver rx;
        rx.FeedAll(c.chunks);
        EXPECT_EQ(rx.seen, c.expected);
        EXPECT_LE(rx.ch->RxCount, kFrameBufferSize);
    }
}

TEST(DecodeFrame, ResultCodes) {
    const Bytes pkt = MakePacket(0x11, {0xC0});
    const Bytes enc = Encode(pkt);
    const Bytes unclosed(enc.begin(), enc.begin() + static_cast<long>(enc.size()) - 6);
    struct Case {
        const char* name;
        Bytes raw;
        std::uint8_t result;
        std::size_t length;
    } cases[] = {
        {"good", enc, 0, pkt.size()},
        {"second opening delimiter skipped", Bytes{0xC0} + enc, 0, pkt.size()},
        {"no closing delimiter", unclosed, 0x20, pkt.size()},
        {"escape at the end, unclosed", unclosed + Bytes{0xDB}, 0x20, pkt.size()},
        {"empty", {}, 0x20, 0},
        {"no delimiter at all", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0x20, 0},
        {"eight bytes", {0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 0xC0}, 0, 8},
        {"empty frame", {0xC0, 0xC0, 0xC0}, 0x2A, 0},
        {"longer than PacketBuffer", Bytes{0xC0} + Bytes(kPacketBufferSize + 1, 1) + Bytes{0xC0},
         0x2A, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ch = std::make_unique<ChannelBuffers>();
        EXPECT_EQ(DecodeFrame(*ch, c.raw.data(), c.raw.size()), c.result);
        EXPECT_EQ(ch->PacketLength, c.length);
    }
}

TEST(ReceivePath, RoundTripOfRandomPacketsInRandomChunks) {
    std::mt19937 rng(77);
    std::vector<Bytes> sent;
    Bytes wire;
    for (int i = 0; i < 60; ++i) {
        std::size_t n = rng() % 4097;
        if (n == 1) n = 2;  // a one-byte payload is a status, checked elsewhere
        Bytes payload(n);
        // Plenty of delimiter and escape bytes among the rest.
        for (auto& b : payload) b = (rng() % 4 == 0) ? (rng() % 2 ? 0xC0 : 0xDB) : rng() & 0xFF;
        sent.push_back(MakePacket(static_cast<std::uint8_t>(i), payload));
        wire = wire + Encode(sent.back());
    }
    for (std::size_t maxChunk :
         {std::size_t{1}, std::size_t{7}, std::size_t{2048}, std::size_t{5000}, wire.size()}) {
        SCOPED_TRACE(testing::Message() << "chunks up to " << maxChunk);
        Receiver rx;
        for (std::size_t i = 0; i < wire.size();) {
            const std::size_t n = std::min(wire.size() - i, 1 + rng() % maxChunk);
            rx.Feed(Bytes(wire.begin() + static_cast<long>(i),
                          wire.begin() + static_cast<long>(i + n)));
            i += n;
        }
        ASSERT_EQ(rx.packets.size(), sent.size());
        for (std::size_t k = 0; k < sent.size(); ++k) {
            EXPECT_EQ(rx.packets[k], sent[k]) << "packet " << k;
            EXPECT_EQ(rx.seen[k].status, 0) << "packet " << k;
        }
        EXPECT_EQ(rx.ch->RxCount, 0);
    }
}

TEST(ReceivePath, HandlerThatClearsTheReceiveStateDropsTheRestOfTheChunk) {
    auto ch = std::make_unique<ChannelBuffers>();
    const Bytes wire = Encode(MakePacket(0x11, {})) + Encode(MakePacket(0x22, {}));
    int frames = 0;
    ReceiveChunk(*ch, wire.data(), wire.size(), [&](ChannelBuffers& c) {
        ++frames;
        c.RxCount = 0;  // as a new operation does
    });
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(ch->RxCount, 0);
}

// ---- the core's receive events ----

class CoreReceive : public testing::Test {
  protected:
    void Feed(int channel, const Bytes& b) {
        rig_.core->OnReceiveData(channel, b.data(), b.size());
    }

    kxtest::CoreRig rig_;
    Core* core_ = rig_.core.get();
};

TEST_F(CoreReceive, ReceiveErrorLosesHalfAFrame) {
    const ChannelRecord& ch = core_->Channel(3);
    core_->Channels().MarkIdentified(3, true);
    core_->Channels().BeginOperation(3, OperationCode::Idle, 500, 0);
    const Bytes stale = Encode(MakePacket(0x11, Bytes(40, 0x01)));
    const Bytes fresh = Encode(MakePacket(0x22, Bytes(20, 0x02)));

    Feed(3, Bytes(stale.begin(), stale.begin() + 20));
    core_->OnReceiveError(3);
    EXPECT_EQ(ch.Buffers().RxCount, 0);
    EXPECT_FALSE(ch.Busy());

    // Without the reset the stale half would swallow the fresh frame's opening delimiter.
    Feed(3, fresh);
    EXPECT_EQ(ch.Buffers().PacketLength, 30);
    EXPECT_EQ(ch.Buffers().PacketBuffer[0], 0x22);

    // The second half of a frame whose start was lost is never handled: the fresh packet
    // stays the last one decoded.
    Feed(3, Bytes(stale.begin(), stale.begin() + 20));
    core_->OnReceiveError(3);
    Feed(3, Bytes(stale.begin() + 20, stale.end()));
    EXPECT_EQ(ch.Buffers().PacketLength, 30);
    EXPECT_EQ(ch.Buffers().PacketBuffer[0], 0x22);
}

TEST_F(CoreReceive, EveryChunkReloadsTheTimeoutOnEveryChannel) {
    const Bytes frame = Bytes{0xC0} + Encode(MakePacket(0x11, {}));
    const std::vector<Bytes> chunks = {
        {0x00}, Bytes(frame.begin(), frame.begin() + 5), Bytes(frame.begin() + 5, frame.end())};
    for (int channel = 1; channel <= kChannels; ++channel) {
        SCOPED_TRACE(channel);
        const ChannelRecord& ch = core_->Channel(channel);
        core_->Channels().MarkIdentified(channel, true);
        for (const auto& c : chunks) {
            core_->Channels().SetTimeout(channel, 3);
            Feed(channel, c);
            EXPECT_EQ(ch.TimeoutTicks(), 1000);
        }
        EXPECT_EQ(ch.Buffers().PacketLength, 10);  // 0xC0 0xC0 + packet + 0xC0 is one frame
    }
    // Channel numbers outside 1 … 8 are ignored.
    Feed(0, frame);
    Feed(9, frame);
    core_->OnReceiveError(0);
    core_->OnReceiveError(9);
}

}  // namespace
}  // namespace kx
