// Frames as they travel, for tests that play a unit by hand or read what the program wrote:
// a packet with its check appended and framed, a unit's off-line report, and the frames of a
// byte stream split apart again.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "wire/FrameCodec.h"

namespace kxtest {

using Bytes = std::vector<std::uint8_t>;

// The packet framed as it goes on the line: delimiter, escaped bytes, delimiter, trailer.
// The packet is taken as it is: a packet check, if it needs one, is already in it.
inline Bytes FrameOf(const Bytes& packet) {
    Bytes wire(2 * packet.size() + 7);
    wire.resize(
        kx::EncodeFrame(packet.data(), static_cast<std::uint16_t>(packet.size()), wire.data()));
    return wire;
}

// The packet with its packet check (CRC-16 of every byte, low byte first) appended.
inline Bytes WithPacketCheck(Bytes packet) {
    const std::uint16_t crc =
        packet.empty()
            ? 0
            : kx::FrameCrc16(packet.data(), 0, static_cast<std::uint32_t>(packet.size() - 1));
    packet.push_back(static_cast<std::uint8_t>(crc));
    packet.push_back(static_cast<std::uint8_t>(crc >> 8));
    return packet;
}

// The eight bytes of a unit's off-line report: mark, stage, result, progress and total (low
// byte first), and the check byte that makes the eight add up to 0 modulo 256.
using Report = std::array<std::uint8_t, 8>;
inline Report ReportBytes(std::uint8_t stage, std::uint8_t result = 0, std::uint16_t progress = 0,
                          std::uint16_t total = 0) {
    Report r = {0xFD,
                stage,
                result,
                static_cast<std::uint8_t>(progress),
                static_cast<std::uint8_t>(progress >> 8),
                static_cast<std::uint8_t>(total),
                static_cast<std::uint8_t>(total >> 8),
                0};
    std::uint8_t sum = 0;
    for (int i = 0; i < 7; ++i) sum = static_cast<std::uint8_t>(sum + r[i]);
    r[7] = static_cast<std::uint8_t>(-sum);
    return r;
}

// A report as a unit sends it: the eight bytes (taken as they are, a wrong check byte
// included), a packet check, framed.
inline Bytes ReportFrame(const Report& r) {
    return FrameOf(WithPacketCheck(Bytes(r.begin(), r.end())));
}
inline Bytes ReportFrame(std::uint8_t stage, std::uint8_t result = 0, std::uint16_t progress = 0,
                         std::uint16_t total = 0) {
    return ReportFrame(ReportBytes(stage, result, progress, total));
}

// The frames inside a byte stream, delimiters stripped, in order. A delimiter opens a frame,
// or closes the one that holds bytes (so runs of delimiters open no empty frames); bytes
// outside a frame and an unclosed frame at the end are left out. unescape: the escape pairs
// turned back into the bytes they stand for; otherwise the frames are returned as they
// travelled.
inline std::vector<Bytes> SplitFrames(const Bytes& stream, bool unescape = true) {
    std::vector<Bytes> frames;
    Bytes current;
    bool inside = false, escape = false;
    for (const std::uint8_t b : stream) {
        if (b == 0xC0) {
            if (inside && !current.empty()) {
                frames.push_back(current);
                inside = false;
            } else {
                inside = true;
            }
            current.clear();
            escape = false;
        } else if (!inside) {
            continue;
        } else if (unescape && escape) {
            current.push_back(b == 0xDC ? 0xC0 : 0xDB);
            escape = false;
        } else if (unescape && b == 0xDB) {
            escape = true;
        } else {
            current.push_back(b);
        }
    }
    return frames;
}

}  // namespace kxtest
