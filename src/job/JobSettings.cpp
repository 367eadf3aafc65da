#include "job/JobSettings.h"

#include <algorithm>
#include <cstring>

#include "wire/FrameCodec.h"

namespace kx {

namespace {

void Put16(std::uint8_t* p, std::size_t at, std::uint32_t v) {
    p[at] = static_cast<std::uint8_t>(v);
    p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::size_t at, std::uint32_t v) {
    Put16(p, at, v);
    Put16(p, at + 2, v >> 16);
}

// Addresses travel as bits 8-23: the address divided by 256, as a 16-bit value.
void PutAddress(std::uint8_t* p, std::size_t at, std::uint32_t address) {
    Put16(p, at, (address >> 8) & 0xFFFF);
}

int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

}  // namespace

void BuildJobHeader(const JobSettings& job, std::uint8_t* packet, std::size_t p, std::uint16_t salt,
                    Filler& filler) {
    std::uint8_t* h = packet + p;
    std::memset(h, 0, kJobHeaderSize);
    h[3] = job.SeriesCode;
    h[4] = job.ChipCode;
    h[5] = job.ChipIndex;
    h[6] = filler.Byte();
    h[7] = job.AutoDetect;
    Put16(h, 8, salt);
    h[10] = filler.Byte();
    h[11] = filler.Byte();
    PutAddress(h, 12, job.FlashStart);
    PutAddress(h, 14, job.FlashEnd);
    Put16(h, 16, job.FlashKB);
    Put16(h, 18, job.PageSize);
    Put16(h, 20, job.PageCount);
    Put16(h, 22, job.EepSize);
    PutAddress(h, 28, job.EepStart);
    PutAddress(h, 30, job.EepEnd);
    h[32] = job.CheckOptions;
    h[33] = job.InterfaceOptions;
    h[34] = job.PowerResetOptions;
    h[36] = job.RunOptions;
    h[37] = 0x80;
    h[38] = job.FamilyCode;
    h[40] = job.PowerOnSettle;
    h[41] = job.PowerOffSettle;
    // The settle times are kept in 30 ms units and divided by 30 once more here.
    h[42] = static_cast<std::uint8_t>(job.InsertSettle / 30);
    h[43] = static_cast<std::uint8_t>(job.RemoveSettle / 30);
    h[44] = job.TypeCode;
    h[45] = job.ChipAttrByte;
    h[46] = job.ProgSpeed;
    Put16(h, 48, job.LibChecksum);
    Put16(h, 50, job.ChipChecksum);
    Put16(h, 52, job.AuxSum2);
    Put16(h, 54, job.AuxSum1);
    Put16(h, 56, job.AuxSum3);
    Put16(h, 58, job.AuxSum4);
    Put16(h, 60, job.FlashCrc);
}

void PutTextField(std::uint8_t* packet, std::size_t p, std::size_t w, const std::string& text) {
    if (w == 0) return;
    std::size_t n = text.size();
    if (n == 0) {
        packet[p] = '?';
        n = 1;
    } else {
        std::memcpy(packet + p, text.data(), std::min(n, w));
    }
    if (n < w) std::memset(packet + p + n, 0, w - n);
}

void BuildSettingsBlock(const JobSettings& job, std::uint8_t* packet, const std::string& chipName,
                        const std::string& productName, Filler& filler) {
    std::uint8_t* b = packet + kSettingsBlockOffset;
    std::memset(b, 0, kSettingsBlockSize);
    b[0] = 0x5A;  // Z W L P
    b[1] = 0x57;
    b[2] = 0x4C;
    b[3] = 0x50;
    BuildJobHeader(job, b, 4, filler.Word(), filler);
    b[84] = job.ProductionFlags;
    b[85] = job.SnWidth;
    Put16(b, 86, job.SnStep);
    Put32(b, 88, job.SnAddress);
    Put32(b, 92, job.SnValue);
    b[100] = static_cast<std::uint8_t>(job.RunShutTime);
    Put32(b, 102, job.MaxCount);
    PutTextField(b, 256, 16, chipName);
    PutTextField(b, 272, 48, productName);
    for (std::size_t i = 320; i < 481; ++i) b[i] = filler.Byte();
    Put16(b, 508, FrameCrc16(b, 0, 507));
    // The plain byte sum of bytes 0 … 509: the low 16 bits of the negated Acc16.
    Put16(b, 510, (0x10000u - Acc16(b, 0, 509)) & 0xFFFFu);
}

std::optional<std::int64_t> ParseInteger(const std::string& text, int bits) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    }
    if (i >= text.size()) return std::nullopt;
    // Hexadecimal takes the whole width as a bit pattern (0xFFFFFFFF is -1 in 32 bits);
    // decimal must fit the signed range.
    // Widths up to 64 bits, so the largest hexadecimal pattern is all ones in 64 bits; the
    // digits are checked against the limit before each step, so the value never wraps.
    const std::uint64_t top = std::uint64_t{1} << (bits - 1);
    const std::uint64_t limit = base == 16 ? top - 1 + top : top - (negative ? 0 : 1);
    const auto radix = static_cast<std::uint64_t>(base);
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i], base);
        if (d < 0) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(d);
        if (digit > limit || value > (limit - digit) / radix) return std::nullopt;
        value = value * radix + digit;
    }
    std::int64_t result;
    if (base == 16) {
        // Sign-extend the bit pattern to the width (modulo 2^64: 64-bit patterns stay as
        // they are).
        result = value & top ? static_cast<std::int64_t>(value - (top << 1))
                             : static_cast<std::int64_t>(value);
    } else {
        result = static_cast<std::int64_t>(value);
    }
    if (negative) result = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(result));
    return result;
}

std::string NotAnIntegerMessage(const std::string& text) {
    return "'" + text + "' is not a valid integer value";
}

}  // namespace kx
