// Little-endian values in byte buffers: every multi-byte value on the wire and in the
// program's files is stored low byte first. Each helper reads or writes the bytes at
// p[at …]; the caller keeps them inside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kx::wire {

constexpr void Put16(std::uint8_t* p, std::size_t at, std::uint32_t v) {
    p[at] = static_cast<std::uint8_t>(v);
    p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr void Put32(std::uint8_t* p, std::size_t at, std::uint32_t v) {
    Put16(p, at, v);
    Put16(p, at + 2, v >> 16);
}

constexpr std::uint16_t Get16(const std::uint8_t* p, std::size_t at = 0) {
    return static_cast<std::uint16_t>(p[at] | p[at + 1] << 8);
}

constexpr std::uint32_t Get32(const std::uint8_t* p, std::size_t at = 0) {
    return static_cast<std::uint32_t>(Get16(p, at)) | static_cast<std::uint32_t>(Get16(p, at + 2))
                                                          << 16;
}

constexpr void Put16(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    Put16(b.data(), at, v);
}
constexpr void Put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    Put32(b.data(), at, v);
}
constexpr std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
    return Get16(b.data(), at);
}
constexpr std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
    return Get32(b.data(), at);
}

}  // namespace kx::wire
