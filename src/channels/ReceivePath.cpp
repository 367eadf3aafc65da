// The receive path of a channel.
#include "channels/ReceivePath.h"

#include <algorithm>
#include <cstring>

#include "wire/ByteOrder.h"
#include "wire/FrameCodec.h"
#include "wire/Vocabulary.h"

namespace kx {

using namespace frame;

namespace {

// Moves the bytes from pos to the end of the held bytes to the front of RxBuffer.
void KeepFrom(ChannelBuffers& ch, std::size_t pos, std::size_t keep) {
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
void ProcessHeld(ChannelBuffers& ch, const std::function<void(ChannelBuffers&)>& onFrame) {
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

void ReceiveChunk(ChannelBuffers& ch, const std::uint8_t* data, std::size_t n,
                  const std::function<void(ChannelBuffers&)>& onFrame) {
    // Taken in slices that fit the free room; after each slice at most kFrameBufferSize
    // bytes stay held, so the next slice has room for at least as many again and nothing
    // received is ever dropped for lack of space.
    // Nothing held (a search, a new operation or a line error cleared it): no delimiter
    // given up is waiting either.
    if (ch.RxCount == 0) ch.RxOpeningGivenUp = false;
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

namespace {

// How many bytes a raw frame body decodes to, counted as DecodeFrame counts them (up to a bad
// escape; an escape open at the end is dropped), but only up to kHeaderSize: enough to tell
// a packet from a fragment without walking a long body.
std::size_t DecodedUpToHeader(const std::uint8_t* body, std::size_t n) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < n && out < wire::kHeaderSize; ++i) {
        if (body[i] == kEsc) {
            if (i + 1 == n) break;
            const std::uint8_t next = body[++i];
            if (next != kEscEnd && next != kEscEsc) break;
        }
        ++out;
    }
    return out;
}

bool AllTrailer(const std::uint8_t* first, const std::uint8_t* last) {
    return std::all_of(first, last, [](std::uint8_t b) { return b == kTrailer; });
}

}  // namespace

// Regaining sync. Every frame on the line is followed by its trailer, so a delimiter taken
// for the wrong one (the line joined inside a frame, a delimiter lost or doubled) would
// otherwise shift every later frame: each closing delimiter would open a "frame" holding the
// next trailer, and each real frame would lie outside. A closing delimiter is therefore
// given up as the opening of the next frame whenever the frame it closes cannot be a whole
// packet:
//   - a body of nothing but 0xFF, or one that begins with a whole trailer, is the gap after a
//     frame (no packet begins with five 0xFF): dropped without a word;
//   - a body that decodes to fewer than 8 bytes is handed on (the decoder says 0x2A);
//   - a body that ends with a whole trailer is a frame whose own closing delimiter was lost,
//     closed by the next frame's opening: handed on;
//   - a frame longer than FrameBuffer is stepped over.
// Giving up a delimiter that is in truth a closing one costs nothing: what follows it is a
// trailer (a gap, dropped), the next frame's opening (a run of 0xC0 opens one frame, at its
// last), or noise; a frame opened by a given-up delimiter that decodes to fewer than 8 bytes
// is noise and is dropped silently too, so noise between frames is never reported.
//
// On "not found", pos is left at the opening delimiter of the unfinished frame, or at the
// end of the held bytes when no delimiter is left: everything before it lies outside any
// frame. ch.RxOpeningGivenUp says whether the delimiter at pos was given up.
bool ExtractFrame(ChannelBuffers& ch, std::size_t& pos) {
    const std::uint8_t* buf = ch.RxBuffer.data();
    const std::size_t end = std::min<std::size_t>(ch.RxCount, kRxBufferSize);
    bool givenUp = ch.RxOpeningGivenUp;
    ch.RxOpeningGivenUp = false;
    while (pos < end) {
        const auto* open =
            static_cast<const std::uint8_t*>(std::memchr(buf + pos, kEnd, end - pos));
        if (open == nullptr) break;
        std::size_t start = static_cast<std::size_t>(open - buf);
        const bool atGivenUp = givenUp && start == pos;
        givenUp = false;
        while (start + 1 < end && buf[start + 1] == kEnd) ++start;  // a run opens at its last
        // A run behind a given-up delimiter holds a real opening.
        const bool borrowed = atGivenUp && start == pos;
        const auto* close =
            static_cast<const std::uint8_t*>(std::memchr(buf + start + 1, kEnd, end - start - 1));
        if (close == nullptr) {
            pos = start;
            ch.RxOpeningGivenUp = borrowed;
            return false;
        }
        const std::size_t stop = static_cast<std::size_t>(close - buf);
        const std::size_t len = stop - start + 1;
        const std::uint8_t* body = buf + start + 1;
        const std::size_t bodyLength = len - 2;
        const std::size_t lead = std::min<std::size_t>(bodyLength, kTrailerLength);
        const bool gap = AllTrailer(body, body + lead);
        const bool fragment = DecodedUpToHeader(body, bodyLength) < wire::kHeaderSize;
        const bool endsWithTrailer = bodyLength >= static_cast<std::size_t>(kTrailerLength) &&
                                     AllTrailer(close - kTrailerLength, close);
        const bool tooLong = len > kFrameBufferSize;
        const bool giveUp = gap || fragment || endsWithTrailer || tooLong;
        pos = giveUp ? stop : stop + 1;
        if (gap || tooLong || (fragment && borrowed)) {
            givenUp = giveUp;
            continue;
        }
        std::memcpy(ch.FrameBuffer.data(), buf + start, len);
        ch.FrameLength = static_cast<std::uint16_t>(len);
        ch.RxOpeningGivenUp = giveUp;
        return true;
    }
    pos = end;
    return false;
}

std::uint8_t DecodeFrame(ChannelBuffers& ch, const std::uint8_t* frame, std::size_t len) {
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
    return o >= wire::kHeaderSize ? ResultCode::Ok : ResultCode::FrameError;
}

bool PacketCheckPasses(const ChannelBuffers& ch, std::uint16_t len) {
    if (len < wire::kHeaderSize || len > kPacketBufferSize) return false;
    const std::uint8_t* p = ch.PacketBuffer.data();
    return FrameCrc16(p, 0, len - 3u) == wire::Get16(p, len - wire::kCheckSize);
}

std::uint8_t CheckResponse(const ChannelBuffers& ch, std::uint16_t len) {
    // DecodeFrame guarantees at least 8 bytes; anything shorter or larger than the buffer
    // is not a packet.
    if (len < wire::kHeaderSize || len > kPacketBufferSize) return ResultCode::FrameError;
    if (!PacketCheckPasses(ch, len)) return ResultCode::CheckError;
    const std::uint8_t* p = ch.PacketBuffer.data();
    const std::uint16_t payload = wire::Get16(p, wire::kLengthAt);
    if (payload == 1) {
        // The status byte must be a byte of this reply, not a leftover in the buffer.
        return len > wire::kPayloadAt ? p[wire::kPayloadAt] : ResultCode::FrameError;
    }
    return ResultCode::Ok;
}

}  // namespace kx
