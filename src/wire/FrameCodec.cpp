// Frame codec and the two checksums.
#include "wire/FrameCodec.h"

#include <algorithm>
#include <cstring>

namespace kx {

namespace {

using namespace frame;
constexpr std::uint32_t kMaxIndex = 0xFFFFFF;

constexpr std::uint16_t kCrcPoly = 0x4A12;

// One step of the packet check: the register shifts once per byte and the whole byte
// enters at the low end.
constexpr std::uint16_t CrcStep(std::uint16_t reg, std::uint8_t b) {
    const std::uint16_t poly = (reg & 1u) ? kCrcPoly : 0;
    return static_cast<std::uint16_t>((reg >> 1) ^ b ^ poly);
}

// The check is linear over GF(2). With M the step on the register alone
// (reg -> (reg >> 1) ^ (reg & 1 ? poly : 0)), eight bytes b0 … b7 give
//   reg' = M^8(reg) ^ M^7(b0) ^ M^6(b1) ^ … ^ M^1(b6) ^ b7,
// and M^8(reg) = (reg >> 8) ^ M^8(reg & 0xFF), because the bits above the low byte only
// shift during those eight steps. pow[k][x] holds M^k(x) for k = 0 … 8. (A plain array: in the
// fuzz build std::array's operator[] stayed a call for every lookup.)
struct CrcTables {
    std::uint16_t pow[9][256]{};
};

constexpr CrcTables MakeCrcTables() {
    CrcTables t;
    for (unsigned x = 0; x < 256; ++x) {
        std::uint16_t v = static_cast<std::uint16_t>(x);
        t.pow[0][x] = v;
        for (int k = 1; k <= 8; ++k) {
            v = CrcStep(v, 0);
            t.pow[k][x] = v;
        }
    }
    return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

}  // namespace

std::uint16_t FrameCrc16(const std::uint8_t* data, std::uint32_t first, std::uint32_t last) {
    if (first > kMaxIndex || last > kMaxIndex || last < first) return 0;
    const std::uint8_t* p = data + first;
    std::size_t n = static_cast<std::size_t>(last - first) + 1;
    std::uint16_t reg = 0;
    for (; n >= 8; n -= 8, p += 8) {
        reg = static_cast<std::uint16_t>((reg >> 8) ^ kCrc.pow[8][reg & 0xFF] ^ kCrc.pow[7][p[0]] ^
                                         kCrc.pow[6][p[1]] ^ kCrc.pow[5][p[2]] ^ kCrc.pow[4][p[3]] ^
                                         kCrc.pow[3][p[4]] ^ kCrc.pow[2][p[5]] ^ kCrc.pow[1][p[6]] ^
                                         p[7]);
    }
    for (; n > 0; --n, ++p) reg = CrcStep(reg, *p);
    return reg;
}

std::uint32_t Acc16(const std::uint8_t* data, std::uint32_t first, std::uint32_t last) {
    if (last < first) return 0x10000;
    if (first > kMaxIndex || last > kMaxIndex) return 0;
    std::uint32_t sum = 0;  // at most 2^24 bytes of 255: no overflow
    for (std::uint32_t i = first; i <= last; ++i) sum += data[i];
    return 0x10000u - (sum & 0xFFFFu);
}

std::uint16_t EncodeFrame(const std::uint8_t* packet, std::uint16_t len, std::uint8_t* out) {
    // Up to 32764 bytes even the worst case fits the 16-bit result; beyond that, count.
    if (len > (0xFFFF - 2 - kTrailerLength) / 2) {
        std::size_t need = 2 + kTrailerLength + len;
        for (std::size_t i = 0; i < len; ++i) need += (packet[i] == kEnd || packet[i] == kEsc);
        if (need > 0xFFFF) return 0;  // its length could not be reported: nothing written
    }
    std::uint8_t* o = out;
    *o++ = kEnd;
    // Packets are mostly ordinary bytes: the runs between the bytes to escape are copied
    // whole, and the next delimiter and the next escape are each searched for once.
    const std::uint8_t* p = packet;
    const std::uint8_t* const end = packet + len;
    const auto next = [end](const std::uint8_t* from, std::uint8_t b) {
        const void* at = std::memchr(from, b, static_cast<std::size_t>(end - from));
        return at != nullptr ? static_cast<const std::uint8_t*>(at) : end;
    };
    if (len != 0) {
        const std::uint8_t* nextEnd = next(p, kEnd);
        const std::uint8_t* nextEsc = next(p, kEsc);
        for (;;) {
            const std::uint8_t* const special = std::min(nextEnd, nextEsc);
            const std::size_t run = static_cast<std::size_t>(special - p);
            std::memcpy(o, p, run);
            o += run;
            if (special == end) break;
            *o++ = kEsc;
            if (special == nextEnd) {
                *o++ = kEscEnd;
                nextEnd = next(special + 1, kEnd);
            } else {
                *o++ = kEscEsc;
                nextEsc = next(special + 1, kEsc);
            }
            p = special + 1;
        }
    }
    *o++ = kEnd;
    for (int i = 0; i < kTrailerLength; ++i) *o++ = kTrailer;
    return static_cast<std::uint16_t>(o - out);
}

}  // namespace kx
