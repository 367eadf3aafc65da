// Frames on the wire: SLIP-style framing, the packet check and the additive checksum.
//
// A packet is  code(1) parameter(2) b3 b4 b5 length n(2) payload(n) FrameCrc16(2),
// little-endian, 10 + n bytes. On the wire it travels as
//   0xC0, the packet with 0xC0 -> 0xDB 0xDC and 0xDB -> 0xDB 0xDD, 0xC0, 0xFF x 5.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

// The framing bytes.
namespace frame {
inline constexpr std::uint8_t kEnd = 0xC0;     // frame delimiter
inline constexpr std::uint8_t kEsc = 0xDB;     // escape
inline constexpr std::uint8_t kEscEnd = 0xDC;  // 0xDB 0xDC stands for 0xC0
inline constexpr std::uint8_t kEscEsc = 0xDD;  // 0xDB 0xDD stands for 0xDB
inline constexpr std::uint8_t kTrailer = 0xFF;
inline constexpr int kTrailerLength = 5;
}  // namespace frame

// 16-bit register from 0; per byte: reg = (reg >> 1) ^ b ^ (reg & 1 ? 0x4A12 : 0).
// Inclusive range first … last; 0 when either exceeds 0xFFFFFF or last < first.
std::uint16_t FrameCrc16(const std::uint8_t* data, std::uint32_t first, std::uint32_t last);

// 0x10000 − (byte sum mod 0x10000): 1 … 0x10000. 0x10000 when last < first; 0 when either
// index exceeds 0xFFFFFF.
std::uint32_t Acc16(const std::uint8_t* data, std::uint32_t first, std::uint32_t last);

// Writes the wire frame of packet[0 … len − 1] into out (room for 2 * len + 7 bytes) and
// returns its length.
std::uint16_t EncodeFrame(const std::uint8_t* packet, std::uint16_t len, std::uint8_t* out);

}  // namespace kx
