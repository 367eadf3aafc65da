/*
 * Turns a JobSettings into the bytes the units receive, and reads typed numbers for the code that
 * fills one. BuildSettingsBlock makes the outer layout: it clears its area, has BuildJobHeader
 * write the header inside it, adds the serial-number, count and text fields, and finishes with a
 * CRC and a byte sum. The sums come last because they cover bytes written earlier. The builders
 * write into the caller's buffer without knowing its size, so the caller must provide the room.
 * ParseInteger keeps no state and is independent of the builders.
 */
#include "job/JobSettings.h"

#include <algorithm>
#include <cstring>

#include "wire/ByteOrder.h"
#include "wire/FrameCodec.h"
#include "wire/Vocabulary.h"

namespace kx {

namespace {

using wire::Put16;
using wire::Put32;
namespace jh = wire::job;
namespace sb = wire::settings;

// Addresses travel as bits 8-23: the address divided by 256, as a 16-bit value.
void PutAddress(std::uint8_t* p, std::size_t at, std::uint32_t address) {
    // The low eight bits are dropped: 0x3F00 and an inclusive end of 0x3FFF both travel as 0x003F.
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
    // A digit too large for the base gives -1 just like a character that is no digit: 'a' is 10 in
    // base 16 but refused in base 10.
    return v < base ? v : -1;
}

}  // namespace

// All offsets count from packet + p, so the same code serves wherever the header lies. Clearing
// first leaves 0 in any byte that no field below fills.
void BuildJobHeader(const JobSettings& job, std::uint8_t* packet, std::size_t p, std::uint16_t salt,
                    Filler& filler) {
    std::uint8_t* h = packet + p;
    std::memset(h, 0, kJobHeaderSize);
    h[jh::kSeriesCode] = job.SeriesCode;
    h[jh::kChipCode] = job.ChipCode;
    h[jh::kChipIndex] = job.ChipIndex;
    // The three filler bytes are drawn in a fixed order; with a seeded Filler, moving a draw
    // changes the bytes that follow.
    h[jh::kRandom0] = filler.Byte();
    h[jh::kAutoDetect] = job.AutoDetect;
    Put16(h, jh::kSalt, salt);
    h[jh::kRandom1] = filler.Byte();
    h[jh::kRandom2] = filler.Byte();
    PutAddress(h, jh::kFlashStart, job.FlashStart);
    PutAddress(h, jh::kFlashEnd, job.FlashEnd);
    Put16(h, jh::kFlashKB, job.FlashKB);
    Put16(h, jh::kPageSize, job.PageSize);
    Put16(h, jh::kPageCount, job.PageCount);
    Put16(h, jh::kEepSize, job.EepSize);
    PutAddress(h, jh::kEepStart, job.EepStart);
    PutAddress(h, jh::kEepEnd, job.EepEnd);
    h[jh::kCheckOptions] = job.CheckOptions;
    h[jh::kInterfaceOptions] = job.InterfaceOptions;
    h[jh::kPowerResetOptions] = job.PowerResetOptions;
    h[jh::kRunOptions] = job.RunOptions;
    h[jh::kFixed80] = jh::kFixed80Value;
    h[jh::kFamilyCode] = job.FamilyCode;
    h[jh::kPowerOnSettle] = job.PowerOnSettle;
    h[jh::kPowerOffSettle] = job.PowerOffSettle;
    // The settle times are kept in 30 ms units and divided by 30 once more here.
    h[jh::kInsertSettle] = static_cast<std::uint8_t>(job.InsertSettle / 30);
    h[jh::kRemoveSettle] = static_cast<std::uint8_t>(job.RemoveSettle / 30);
    h[jh::kTypeCode] = job.TypeCode;
    h[jh::kChipAttrByte] = job.ChipAttrByte;
    h[jh::kProgSpeed] = job.ProgSpeed;
    Put16(h, jh::kLibChecksum, job.LibChecksum);
    Put16(h, jh::kChipChecksum, job.ChipChecksum);
    Put16(h, jh::kAuxSum2, job.AuxSum2);
    Put16(h, jh::kAuxSum1, job.AuxSum1);
    Put16(h, jh::kAuxSum3, job.AuxSum3);
    Put16(h, jh::kAuxSum4, job.AuxSum4);
    Put16(h, jh::kFlashCrc, job.FlashCrc);
}

void PutTextField(std::uint8_t* packet, std::size_t p, std::size_t w, const std::string& text) {
    if (w == 0) return;
    std::size_t n = text.size();
    if (n == 0) {
        packet[p] = '?';
        n = 1;
    } else {
        // Copying at most w bytes keeps a long text out of the next field.
        std::memcpy(packet + p, text.data(), std::min(n, w));
    }
    // The test also protects the subtraction, since w - n is unsigned and would wrap for a text
    // longer than the field.
    if (n < w) std::memset(packet + p + n, 0, w - n);
}

// The packet must hold at least 520 bytes, because the block's 512 start at offset 8. From here
// on, offsets count from b, the start of the block.
void BuildSettingsBlock(const JobSettings& job, std::uint8_t* packet, const std::string& chipName,
                        const std::string& productName, Filler& filler) {
    std::uint8_t* b = packet + kSettingsBlockOffset;
    std::memset(b, 0, kSettingsBlockSize);
    std::memcpy(b, sb::kSignature.data(), sb::kSignature.size());
    BuildJobHeader(job, b, sb::kJobHeader, filler.Word(), filler);
    b[sb::kProductionFlags] = job.ProductionFlags;
    b[sb::kSnWidth] = job.SnWidth;
    Put16(b, sb::kSnStep, job.SnStep);
    Put32(b, sb::kSnAddress, job.SnAddress);
    Put32(b, sb::kSnValue, job.SnValue);
    b[sb::kRunShutTime] = static_cast<std::uint8_t>(job.RunShutTime);
    Put32(b, sb::kMaxCount, job.MaxCount);
    PutTextField(b, sb::kChipName, sb::kChipNameWidth, chipName);
    PutTextField(b, sb::kProductName, sb::kProductNameWidth, productName);
    // The filler must be in place before the sums are taken, or the byte sum would not match the
    // block.
    for (std::size_t i = sb::kRandomFrom; i < sb::kRandomEnd; ++i) b[i] = filler.Byte();
    // The CRC is stored before the byte sum, which covers it as well.
    Put16(b, sb::kCheck, FrameCrc16(b, 0, sb::kCheck - 1));
    // The plain byte sum of bytes 0 … 509: the low 16 bits of the negated Acc16.
    Put16(b, sb::kSum, (0x10000u - Acc16(b, 0, sb::kSum - 1)) & 0xFFFFu);
}

// Parsing goes through blanks, sign, prefix and digits in that order, so "-$10" is -16 while
// "$-10" is refused. Anything after the digits, even a blank, makes the result empty.
std::optional<std::int64_t> ParseInteger(const std::string& text, int bits) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Only a prefix selects hexadecimal; a plain leading zero does not change the base, so "010"
    // is 10.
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
    // Catches empty text as well as a sign or prefix with no digits behind it, such as "-" or
    // "0x".
    if (i >= text.size()) return std::nullopt;
    // Hexadecimal takes the whole width as a bit pattern (0xFFFFFFFF is -1 in 32 bits);
    // decimal must fit the signed range.
    // Widths up to 64 bits, so the largest hexadecimal pattern is all ones in 64 bits; the
    // digits are checked against the limit before each step, so the value never wraps.
    const std::uint64_t top = std::uint64_t{1} << (bits - 1);
    // For 32 bits the limit is 0xFFFFFFFF in hexadecimal, and in decimal 2147483647, or 2147483648
    // after a minus. Writing top - 1 + top avoids a shift by 64, which is undefined.
    const std::uint64_t limit = base == 16 ? top - 1 + top : top - (negative ? 0 : 1);
    const auto radix = static_cast<std::uint64_t>(base);
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i], base);
        if (d < 0) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(d);
        // With limit 2147483647 and value 214748364, digit 7 passes because (limit - 7) / 10 is
        // 214748364; digit 8 gives 214748363 and is refused. The first test keeps limit - digit
        // from wrapping.
        if (digit > limit || value > (limit - digit) / radix) return std::nullopt;
        value = value * radix + digit;
    }
    std::int64_t result;
    // In 32 bits 0xFFFFFFFF has the top bit set, so 2^32 is subtracted and -1 remains; 0x7FFFFFFF
    // stays positive. For 64 bits top << 1 is 0, so nothing is subtracted.
    if (base == 16) {
        // Sign-extend the bit pattern to the width (modulo 2^64: 64-bit patterns stay as
        // they are).
        result = value & top ? static_cast<std::int64_t>(value - (top << 1))
                             : static_cast<std::int64_t>(value);
    } else {
        result = static_cast<std::int64_t>(value);
    }
    // Negating as unsigned avoids signed overflow for the lowest 64-bit value, which has no
    // positive counterpart.
    if (negative) result = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(result));
    return result;
}

// The text is quoted unchanged, so an empty field gives "'' is not a valid integer value".
std::string NotAnIntegerMessage(const std::string& text) {
    return "'" + text + "' is not a valid integer value";
}

}  // namespace kx
