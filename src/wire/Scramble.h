// The scramble of the settings block request, shared by this program and the units'
// firmware (and kxsim, which plays the units).
//
// The payload holds the 512-byte settings block twice; byte 2i of the payload is XOR-ed with
// k0 and byte 2i + 1 with k1, where k0 = (low byte of the request parameter XOR K1) | 0x80
// and k1 = (high byte of the parameter XOR K2) | 0x80. Scrambling twice restores the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

inline constexpr std::uint8_t kScrambleK1 = 0x3B;
inline constexpr std::uint8_t kScrambleK2 = 0x6E;

struct ScrambleKey {
    std::uint8_t k0;
    std::uint8_t k1;
};

constexpr ScrambleKey ScrambleKeyFor(std::uint16_t parameter) {
    return {static_cast<std::uint8_t>(((parameter & 0xFF) ^ kScrambleK1) | 0x80),
            static_cast<std::uint8_t>(((parameter >> 8) ^ kScrambleK2) | 0x80)};
}

// XORs payload[0 … n − 1] with the key pattern k0 k1 k0 k1 …
inline void Scramble(std::uint8_t* payload, std::size_t n, ScrambleKey key) {
    for (std::size_t i = 0; i < n; ++i) payload[i] ^= (i % 2 == 0) ? key.k0 : key.k1;
}

}  // namespace kx
