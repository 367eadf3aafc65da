// The shared spelling of the wire: little-endian helpers, hexadecimal texts and the fixed
// request heads that both the program and kxsim compare against.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "wire/ByteOrder.h"
#include "wire/FrameCodec.h"
#include "wire/HexText.h"
#include "wire/Vocabulary.h"

namespace wire = kx::wire;

TEST(ByteOrder, ValuesTravelLowByteFirstAtTheirOffset) {
    struct Case {
        std::size_t at;
        std::uint32_t value;
        bool wide;
        std::vector<std::uint8_t> bytes;  // the buffer of six bytes afterwards
    };
    const Case cases[] = {
        {0, 0x1234, false, {0x34, 0x12, 0xEE, 0xEE, 0xEE, 0xEE}},
        {3, 0xABCD, false, {0xEE, 0xEE, 0xEE, 0xCD, 0xAB, 0xEE}},
        // Put16 keeps the low 16 bits of a wider value.
        {1, 0x12345678, false, {0xEE, 0x78, 0x56, 0xEE, 0xEE, 0xEE}},
        {2, 0x11223344, true, {0xEE, 0xEE, 0x44, 0x33, 0x22, 0x11}},
        {0, 0xFFFFFFFF, true, {0xFF, 0xFF, 0xFF, 0xFF, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> b(6, 0xEE);
        if (c.wide) {
            wire::Put32(b.data(), c.at, c.value);
            EXPECT_EQ(wire::Get32(b.data(), c.at), c.value);
            EXPECT_EQ(wire::Get32(std::span<const std::uint8_t>(b), c.at), c.value);
        } else {
            wire::Put16(b.data(), c.at, c.value);
            EXPECT_EQ(wire::Get16(b.data(), c.at), c.value & 0xFFFF);
            EXPECT_EQ(wire::Get16(std::span<const std::uint8_t>(b), c.at), c.value & 0xFFFF);
        }
        EXPECT_EQ(b, c.bytes) << c.at << " " << c.value;
    }
    // The span forms write the same bytes.
    std::vector<std::uint8_t> b(7, 0);
    wire::Put32(std::span<std::uint8_t>(b), 1, 0xA1B2C3D4);
    wire::Put16(std::span<std::uint8_t>(b), 5, 0x99);
    EXPECT_EQ(b, (std::vector<std::uint8_t>{0x00, 0xD4, 0xC3, 0xB2, 0xA1, 0x99, 0x00}));
    // High bytes from 0x80 up do not spill into the sign.
    const std::uint8_t high[] = {0xFF, 0x80, 0x00, 0xF0};
    EXPECT_EQ(wire::Get16(high), 0x80FF);
    EXPECT_EQ(wire::Get32(high), 0xF00080FFu);
}

TEST(HexText, FixedDigitsUpperCaseLowBitsOfTheWidth) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {kx::hex::Hex2(0x3C), "0x3C"},         {kx::hex::Hex2(0x05), "0x05"},
        {kx::hex::Hex2(0x1AB), "0xAB"},        {kx::hex::Hex4(0xD41A), "0xD41A"},
        {kx::hex::Hex4(0x1), "0x0001"},        {kx::hex::Hex4(0x12345), "0x2345"},
        {kx::hex::Hex8(0x3F00), "0x00003F00"}, {kx::hex::Hex8(0xFFFFFFFF), "0xFFFFFFFF"},
        {kx::hex::Digits2(0x0A), "0A"},        {kx::hex::Digits2(0xB1), "B1"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// The two requests that never change are recognised by their bytes; their checks are the
// ones the units' firmware expects.
TEST(Vocabulary, FixedRequestsCarryTheirKnownChecks) {
    EXPECT_EQ(kx::FrameCrc16(wire::kStartRequestHead.data(), 0, 9), 0x02CD);
    EXPECT_EQ(kx::FrameCrc16(wire::kFirmwareClosingHead.data(), 0, 9), 0x53CF);
    EXPECT_EQ(kx::FrameCrc16(wire::kSyncBytes.data(), 0, 2), 0x2546);
    EXPECT_EQ(wire::kStartRequestHead[wire::kOpcodeAt], wire::kStartRequest);
    EXPECT_EQ(wire::Get16(wire::kStartRequestHead.data(), wire::kLengthAt),
              wire::kStartRequestLength);
    EXPECT_EQ(wire::kFirmwareClosingHead[wire::kOpcodeAt], wire::kFirmwareClosing);
    EXPECT_EQ(wire::Get16(wire::kFirmwareClosingHead.data(), wire::kLengthAt),
              wire::kFirmwareClosingLength);
    // The program block is a JobHeader and one image block.
    EXPECT_EQ(wire::kProgramBlockLength, wire::job::kSize + wire::kBlockBytes);
    EXPECT_EQ(wire::kProgramDataAt, wire::kJobHeaderAt + wire::job::kSize);
    EXPECT_EQ(wire::kShortRequestZerosAt + wire::kShortRequestZeros,
              wire::CheckAt(wire::kShortRequestLength));
    EXPECT_EQ(wire::kSettingsRequestLength, 2 * wire::settings::kSize);
}
