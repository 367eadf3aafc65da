/*
 * Turns integers into fixed-width hexadecimal text, with one snprintf helper behind every width.
 */
#include "wire/HexText.h"

#include <cstdio>

namespace kx::hex {

namespace {

std::string Format(const char* format, std::uint32_t value) {
    // The longest text, 0x and eight digits, needs 11 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(value));
    return text;
}

}  // namespace

// %02X only sets a minimum width: unmasked, 0x13C would give three digits, not 0x3C.
std::string Hex2(std::uint32_t value) { return Format("0x%02X", value & 0xFFu); }
std::string Hex4(std::uint32_t value) { return Format("0x%04X", value & 0xFFFFu); }
std::string Hex8(std::uint32_t value) { return Format("0x%08X", value); }
std::string Digits2(std::uint32_t value) { return Format("%02X", value & 0xFFu); }

}  // namespace kx::hex
