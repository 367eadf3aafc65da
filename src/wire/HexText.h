// Hexadecimal texts as the program's messages, files and the simulated units write them:
// upper-case digits, "0x" and a fixed number of digits. Each takes the low bits of its width.
#pragma once

#include <cstdint>
#include <string>

namespace kx::hex {

std::string Hex2(std::uint32_t value);     // "0x3C"
std::string Hex4(std::uint32_t value);     // "0xD41A"
std::string Hex8(std::uint32_t value);     // "0x00003F00"
std::string Digits2(std::uint32_t value);  // "3C": a byte in a dump

}  // namespace kx::hex
