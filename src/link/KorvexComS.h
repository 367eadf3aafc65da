// Frames on the wire: SLIP-style framing, the packet check and the additive checksum.
//
// A packet is  code(1) parameter(2) b3 b4 b5 length n(2) payload(n) FrameCrc16(2),
// little-endian, 10 + n bytes. On the wire it travels as
//   0xC0, the packet with 0xC0 -> 0xDB 0xDC and 0xDB -> 0xDB 0xDD, 0xC0, 0xFF x 5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kx {

struct ChannelRecord;

// 16-bit register from 0; per byte: reg = (reg >> 1) ^ b ^ (reg & 1 ? 0x4A12 : 0).
// Inclusive range first … last; 0 when either exceeds 0xFFFFFF or last < first.
std::uint16_t FrameCrc16(const std::uint8_t* data, std::uint32_t first, std::uint32_t last);

// 0x10000 − (byte sum mod 0x10000): 1 … 0x10000. 0x10000 when last < first; 0 when either
// index exceeds 0xFFFFFF.
std::uint32_t Acc16(const std::uint8_t* data, std::uint32_t first, std::uint32_t last);

// Writes the wire frame of packet[0 … len − 1] into out (room for 2 * len + 7 bytes) and
// returns its length.
std::uint16_t EncodeFrame(const std::uint8_t* packet, std::uint16_t len, std::uint8_t* out);

// The receive path of one chunk: appends it to ch.RxBuffer and hands every complete raw
// frame (ch.FrameBuffer, ch.FrameLength) to onFrame in arrival order; bytes not consumed
// stay in ch.RxBuffer for the next chunk. Never reads or writes outside a buffer.
void ReceiveChunk(ChannelRecord& ch, const std::uint8_t* data, std::size_t n,
                  const std::function<void(ChannelRecord&)>& onFrame);

// Cuts the next complete raw frame out of ch.RxBuffer from pos into ch.FrameBuffer
// (ch.FrameLength). On success pos moves past the closing delimiter.
bool ExtractFrame(ChannelRecord& ch, std::size_t& pos);

// Unescapes a raw frame into ch.PacketBuffer (ch.PacketLength). Returns 0, 0x2A for a bad
// escape or fewer than 8 bytes, 0x20 without a closing delimiter.
std::uint8_t DecodeFrame(ChannelRecord& ch, const std::uint8_t* frame, std::size_t len);

// The status of the decoded reply of length len in ch.PacketBuffer: 0x23 when its check
// fails, the unit's status byte when the payload length is 1, else 0.
std::uint8_t CheckResponse(const ChannelRecord& ch, std::uint16_t len);

}  // namespace kx
