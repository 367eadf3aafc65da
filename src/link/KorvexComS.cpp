// Frame codec, the two checksums and the receive path of a channel.
#include "link/KorvexComS.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "operations/ChannelRecord.h"
#include "shell/Core.h"

namespace kx {

namespace {

constexpr std::uint8_t kEnd = 0xC0;     // frame delimiter
constexpr std::uint8_t kEsc = 0xDB;     // escape
constexpr std::uint8_t kEscEnd = 0xDC;  // 0xDB 0xDC stands for 0xC0
constexpr std::uint8_t kEscEsc = 0xDD;  // 0xDB 0xDD stands for 0xDB
constexpr std::uint8_t kTrailer = 0xFF;
constexpr int kTrailerLength = 5;
constexpr std::uint32_t kMaxIndex = 0xFFFFFF;

constexpr std::uint16_t kCrcPoly = 0x4A12;

// One step of the packet check: the register shifts once per byte and the whole byte
// enters at the low end.
constexpr std::uint16_t CrcStep(std::uint16_t reg, std::uint8_t b) {
    const std::uint16_t poly = (reg & 1u) ? kCrcPoly : 0;
    return static_cast<std::uint16_t>((reg >> 1) ^ b ^ poly);
}

// The check is linear over GF(2). With M the step on the register alone
// (reg -> (reg >> 1) ^ (reg & 1 ? poly : 0)), eight bytes b0 … b7 give
//   reg' = M^8(reg) ^ M^7(b0) ^ M^6(b1) ^ … ^ M^1(b6) ^ b7,
// and M^8(reg) = (reg >> 8) ^ M^8(reg & 0xFF), because the bits above the low byte only
// shift during those eight steps. pow[k][x] holds M^k(x) for k = 0 … 8.
struct CrcTables {
    std::array<std::array<std::uint16_t, 256>, 9> pow{};
};

constexpr CrcTables MakeCrcTables() {
    CrcTables t;
    for (unsigned x = 0; x < 256; ++x) {
        std::uint16_t v = static_cast<std::uint16_t>(x);
        t.pow[0][x] = v;
        for (int k = 1; k <= 8; ++k) {
            v = CrcStep(v, 0);
            t.pow[static_cast<std::size_t>(k)][x] = v;
        }
    }
    return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

// Moves the bytes from pos to the end of the held bytes to the front of RxBuffer.
void KeepFrom(ChannelRecord& ch, std::size_t pos, std::size_t keep) {
    if (pos > 0 && keep > 0) std::memmove(ch.RxBuffer.data(), ch.RxBuffer.data() + pos, keep);
    ch.RxCount = static_cast<std::uint16_t>(keep);
}

// Hands every complete frame held in RxBuffer to onFrame and keeps the rest. The
// consumed bytes are removed before each call, so a handler that clears RxCount (a new
// operation) or feeds the channel again sees a consistent buffer.
//
// What stays held afterwards is at most one unfinished frame: bytes before its opening
// delimiter lie outside any frame and are dropped now rather than when the frame
// completes. A frame that already holds kFrameBufferSize bytes without its closing
// delimiter can only end longer than FrameBuffer and is discarded whole on completion, so
// its further bytes are not kept. Held bytes thus never exceed kFrameBufferSize.
void ProcessHeld(ChannelRecord& ch, const std::function<void(ChannelRecord&)>& onFrame) {
    std::size_t pos = 0;
    for (;;) {
        if (ch.RxCount > kRxBufferSize) ch.RxCount = 0;  // only a foreign write can do this
        if (!ExtractFrame(ch, pos)) break;
        KeepFrom(ch, pos, ch.RxCount - pos);
        pos = 0;
        onFrame(ch);
    }
    const std::size_t held = ch.RxCount - pos;
    KeepFrom(ch, pos, std::min(held, kFrameBufferSize));
}

}  // namespace

std::uint16_t FrameCrc16(const std::uint8_t* data, std::uint32_t first, std::uint32_t last) {
    if (first > kMaxIndex || last > kMaxIndex || last < first) return 0;
    const std::uint8_t* p = data + first;
    std::size_t n = static_cast<std::size_t>(last - first) + 1;
    std::uint16_t reg = 0;
    for (; n >= 8; n -= 8, p += 8) {
        reg = static_cast<std::uint16_t>((reg >> 8) ^ kCrc.pow[8][reg & 0xFF] ^ kCrc.pow[7][p[0]] ^
                                         kCrc.pow[6][p[1]] ^ kCrc.pow[5][p[2]] ^ kCrc.pow[4][p[3]] ^
                                         kCrc.pow[3][p[4]] ^ kCrc.pow[2][p[5]] ^ kCrc.pow[1][p[6]] ^
                                         p[7]);
    }
    for (; n > 0; --n, ++p) reg = CrcStep(reg, *p);
    return reg;
}

std::uint32_t Acc16(const std::uint8_t* data, std::uint32_t first, std::uint32_t last) {
    if (last < first) return 0x10000;
    if (first > kMaxIndex || last > kMaxIndex) return 0;
    std::uint32_t sum = 0;  // at most 2^24 bytes of 255: no overflow
    for (std::uint32_t i = first; i <= last; ++i) sum += data[i];
    return 0x10000u - (sum & 0xFFFFu);
}

std::uint16_t EncodeFrame(const std::uint8_t* packet, std::uint16_t len, std::uint8_t* out) {
    // Up to 32764 bytes even the worst case fits the 16-bit result; beyond that, count.
    if (len > (0xFFFF - 2 - kTrailerLength) / 2) {
        std::size_t need = 2 + kTrailerLength + len;
        for (std::size_t i = 0; i < len; ++i) need += (packet[i] == kEnd || packet[i] == kEsc);
        if (need > 0xFFFF) return 0;  // its length could not be reported: nothing written
    }
    std::uint8_t* o = out;
    *o++ = kEnd;
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint8_t b = packet[i];
        if (b == kEnd) {
            *o++ = kEsc;
            *o++ = kEscEnd;
        } else if (b == kEsc) {
            *o++ = kEsc;
            *o++ = kEscEsc;
        } else {
            *o++ = b;
        }
    }
    *o++ = kEnd;
    for (int i = 0; i < kTrailerLength; ++i) *o++ = kTrailer;
    return static_cast<std::uint16_t>(o - out);
}

void ReceiveChunk(ChannelRecord& ch, const std::uint8_t* data, std::size_t n,
                  const std::function<void(ChannelRecord&)>& onFrame) {
    // Taken in slices that fit the free room; after each slice at most kFrameBufferSize
    // bytes stay held, so the next slice has room for at least as many again and nothing
    // received is ever dropped for lack of space.
    std::size_t done = 0;
    do {
        if (ch.RxCount > kRxBufferSize) ch.RxCount = 0;
        const std::size_t take = std::min(n - done, kRxBufferSize - ch.RxCount);
        if (take > 0) std::memcpy(ch.RxBuffer.data() + ch.RxCount, data + done, take);
        ch.RxCount = static_cast<std::uint16_t>(ch.RxCount + take);
        done += take;
        ProcessHeld(ch, onFrame);
    } while (done < n);
}

// On "not found", pos is left at the opening delimiter of the unfinished frame, or at the
// end of the held bytes when no delimiter is left: everything before it lies outside any
// frame. A complete frame longer than FrameBuffer is stepped over.
bool ExtractFrame(ChannelRecord& ch, std::size_t& pos) {
    const std::uint8_t* buf = ch.RxBuffer.data();
    const std::size_t end = std::min<std::size_t>(ch.RxCount, kRxBufferSize);
    while (pos < end) {
        const auto* open =
            static_cast<const std::uint8_t*>(std::memchr(buf + pos, kEnd, end - pos));
        if (open == nullptr) break;
        std::size_t start = static_cast<std::size_t>(open - buf);
        while (start + 1 < end && buf[start + 1] == kEnd) ++start;  // a run opens at its last
        const auto* close =
            static_cast<const std::uint8_t*>(std::memchr(buf + start + 1, kEnd, end - start - 1));
        if (close == nullptr) {
            pos = start;
            return false;
        }
        const std::size_t stop = static_cast<std::size_t>(close - buf);
        const std::size_t len = stop - start + 1;
        pos = stop + 1;
        if (len > kFrameBufferSize) continue;
        std::memcpy(ch.FrameBuffer.data(), buf + start, len);
        ch.FrameLength = static_cast<std::uint16_t>(len);
        return true;
    }
    pos = end;
    return false;
}

std::uint8_t DecodeFrame(ChannelRecord& ch, const std::uint8_t* frame, std::size_t len) {
    std::uint8_t* out = ch.PacketBuffer.data();
    std::size_t o = 0;
    ch.PacketLength = 0;
    if (frame == nullptr || len == 0) return ResultCode::FrameIncomplete;
    const auto* open = static_cast<const std::uint8_t*>(std::memchr(frame, kEnd, len));
    if (open == nullptr) return ResultCode::FrameIncomplete;
    std::size_t first = static_cast<std::size_t>(open - frame) + 1;
    if (first < len && frame[first] == kEnd) ++first;
    const std::size_t rest = first < len ? len - first : 0;
    const std::uint8_t* p = frame + first;
    const auto* close = static_cast<const std::uint8_t*>(std::memchr(p, kEnd, rest));
    const std::uint8_t* const stop = close != nullptr ? close : p + rest;

    while (p < stop) {
        const std::uint8_t* esc = std::find(p, stop, kEsc);
        if (esc == stop) esc = nullptr;
        const std::uint8_t* const runEnd = esc != nullptr ? esc : stop;
        const std::size_t run = static_cast<std::size_t>(runEnd - p);
        // Only a caller's over-long input can exceed PacketBuffer; ExtractFrame's cannot.
        if (run > kPacketBufferSize - o) return ResultCode::FrameError;
        std::memcpy(out + o, p, run);
        o += run;
        ch.PacketLength = static_cast<std::uint16_t>(o);
        if (esc == nullptr) break;
        if (esc + 1 == stop) break;  // escape still open at the closing delimiter: dropped
        const std::uint8_t next = esc[1];
        if (next != kEscEnd && next != kEscEsc) return ResultCode::FrameError;
        if (o == kPacketBufferSize) return ResultCode::FrameError;
        out[o++] = next == kEscEnd ? kEnd : kEsc;
        ch.PacketLength = static_cast<std::uint16_t>(o);
        p = esc + 2;
    }
    if (close == nullptr) return ResultCode::FrameIncomplete;
    return o >= 8 ? ResultCode::Ok : ResultCode::FrameError;
}

std::uint8_t CheckResponse(const ChannelRecord& ch, std::uint16_t len) {
    // DecodeFrame guarantees at least 8 bytes; anything shorter or larger than the buffer
    // is not a packet.
    if (len < 8 || len > kPacketBufferSize) return ResultCode::FrameError;
    const std::uint8_t* p = ch.PacketBuffer.data();
    const std::uint16_t stored = static_cast<std::uint16_t>(p[len - 2] | (p[len - 1] << 8));
    if (FrameCrc16(p, 0, len - 3u) != stored) return ResultCode::CheckError;
    const std::uint16_t payload = static_cast<std::uint16_t>(p[6] | (p[7] << 8));
    if (payload == 1) {
        // The status byte must be a byte of this reply, not a leftover in the buffer.
        return len > 8 ? p[8] : ResultCode::FrameError;
    }
    return ResultCode::Ok;
}

// ---- the receive path of the core ----

void Core::OnReceiveData(int channel, const std::uint8_t* data, std::size_t n) {
    if (channel < 1 || channel > kChannels) return;
    ChannelRecord& ch = Channel(channel);
    ch.TimeoutTicks = 1000;  // 10 s from the last byte received
    ReceiveChunk(ch, data, n, [this](ChannelRecord& c) { HandleFrame(c); });
}

void Core::OnReceiveError(int channel) {
    if (channel < 1 || channel > kChannels) return;
    ChannelRecord& ch = Channel(channel);
    ch.RxCount = 0;
    // The reply in flight is lost with the receive state: the operation ends failed.
    if (ch.Busy) TellEnded(channel, EndResult::Failed, std::nullopt, {});
    ch.Busy = false;
}

void Core::HandleFrame(ChannelRecord& ch) {
    if (!ch.Identified) {
        HandleIdentFrame(ch);
        return;
    }
    const std::uint8_t r = DecodeFrame(ch, ch.FrameBuffer.data(), ch.FrameLength);
    if (r != 0) {
        ReportResult(ch.number, r);
        return;
    }
    if (ch.PacketBuffer[0] == 0xFD) {
        HandleInfoPacket(ch);
        return;
    }
    HandleResponse(ch, CheckResponse(ch, ch.PacketLength));
}

}  // namespace kx
