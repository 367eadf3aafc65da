// CRC-16/CCITT-FALSE, the image CRC shown as "Chip Flash CRC16 CheckSum": polynomial 0x1021,
// initial value 0xFFFF, bits taken most significant first, no reflection, no final XOR.
// Check values: "123456789" gives 0x29B1, "abc" gives 0x514A.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kx {

// Continues a CRC over n bytes; start from 0xFFFF.
std::uint16_t Crc16CcittFalse(const std::uint8_t* data, std::size_t n, std::uint16_t crc = 0xFFFF);

// The CRC of image[first..last], inclusive. A range whose last index is below its first gives
// 0xFFFF; a range running past the image is cut at its end.
std::uint16_t Crc16CcittFalse(std::span<const std::uint8_t> image, std::uint32_t first,
                              std::uint32_t last);

}  // namespace kx
