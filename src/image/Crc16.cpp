/*
 * Folds bytes through a remainder table built at compile time; the range overload clamps its
 * bounds, then calls the pointer overload.
 */
#include "image/Crc16.h"

#include <algorithm>
#include <array>

namespace kx {

namespace {

constexpr std::array<std::uint16_t, 256> kTable = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        t[i] = static_cast<std::uint16_t>(c);
    }
    return t;
}();

}  // namespace

std::uint16_t Crc16CcittFalse(const std::uint8_t* data, std::size_t n, std::uint16_t crc) {
    unsigned c = crc;
    // Bits above 15 pile up in c; the index mask and final cast drop them.
    for (std::size_t i = 0; i < n; ++i) c = (c << 8) ^ kTable[((c >> 8) ^ data[i]) & 0xFF];
    return static_cast<std::uint16_t>(c);
}

std::uint16_t Crc16CcittFalse(std::span<const std::uint8_t> image, std::uint32_t first,
                              std::uint32_t last) {
    if (last < first || first >= image.size()) return 0xFFFF;
    // Where size_t has 64 bits, widening first keeps last = 0xFFFFFFFF from wrapping to 0.
    const std::size_t end = std::min<std::size_t>(std::size_t{last} + 1, image.size());
    return Crc16CcittFalse(image.data() + first, end - first);
}

}  // namespace kx
