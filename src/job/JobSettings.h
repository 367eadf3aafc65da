// The programming job: chip identity and geometry, options and timings, checksums,
// serial-number and count options, and the two byte layouts in which they travel to the
// units (the 80-byte JobHeader and the 512-byte SettingsBlock). All multi-byte values are
// little-endian on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "wire/Vocabulary.h"

namespace kx {

struct JobSettings {
    std::uint8_t SeriesCode = 0;
    std::uint8_t ChipCode = 0;
    std::uint8_t ChipIndex = 0;
    std::string ChipName;
    std::uint16_t FlashKB = 128;
    std::uint16_t PageSize = 256;
    std::uint16_t PageCount = 512;
    std::uint16_t EepSize = 0;
    std::uint8_t FamilyCode = 0;
    std::uint8_t TypeCode = 0;
    std::uint8_t ChipAttrByte = 0;
    std::uint32_t FlashStart = 0;
    std::uint32_t FlashEnd = 0;  // inclusive
    std::uint32_t EepStart = 0;
    std::uint32_t EepEnd = 0;
    std::uint32_t ImageOffset = 0;
    std::uint8_t CheckOptions = 0x80;   // bit 6: stop when the chip is not blank
    std::uint8_t InterfaceOptions = 0;  // bit 0: 5.0 V; bit 4: FICE shared-pin mode
    std::uint8_t PowerResetOptions =
        0;                          // bits 0-1 reset mode; bit 4 power stays on; bit 7 run and shut
    std::uint8_t RunOptions = 0;    // bit 2: start the chip after programming
    std::uint8_t AutoDetect = 0;    // 0x0F: automatic chip detection
    std::uint8_t ProgSpeed = 0;     // 20 slow, 10 fast
    std::uint16_t RunShutTime = 0;  // 10 ms units
    std::uint8_t PowerOnSettle = 0;   // 10 ms units
    std::uint8_t PowerOffSettle = 0;  // 10 ms units
    std::uint16_t InsertSettle = 0;   // 30 ms units
    std::uint16_t RemoveSettle = 0;   // 30 ms units
    std::uint16_t FlashCrc = 0;
    std::uint16_t LibChecksum = 0;
    std::uint16_t ChipChecksum = 0;
    std::uint16_t AuxSum1 = 0, AuxSum2 = 0, AuxSum3 = 0, AuxSum4 = 0;
    std::uint8_t ProductionFlags =
        0;  // bit 0 SN on; bit 2 SN decimal; bit 3 SN big-endian; bit 6 count limit
    std::uint8_t SnWidth = 0;
    std::uint16_t SnStep = 0;
    std::uint32_t SnAddress = 0x00FFFFFF;
    std::uint32_t SnValue = 0;
    std::uint32_t MaxCount = 0;  // 0xFFFFFFFF: no limit
    std::uint32_t ReadStart = 0;
    std::uint16_t ReadCount = 0;
};

// Whether the job asks the units to write serial numbers (ProductionFlags bit 0).
constexpr bool SerialNumbersOn(const JobSettings& job) {
    return (job.ProductionFlags & wire::settings::kSerialNumbersOn) != 0;
}

constexpr std::size_t kJobHeaderSize = wire::job::kSize;
constexpr std::size_t kSettingsBlockSize = wire::settings::kSize;
// The settings block sits at packet offset 8 (after the packet header).
constexpr std::size_t kSettingsBlockOffset = wire::kPayloadAt;

// Pseudo-random filler: bytes 0 … 254, words 0 … 65534. They carry no meaning.
class Filler {
  public:
    Filler() : engine_(std::random_device{}()) {}
    explicit Filler(std::uint32_t seed) : engine_(seed) {}
    std::uint8_t Byte() {
        return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 254)(engine_));
    }
    std::uint16_t Word() {
        return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 65534)(engine_));
    }

  private:
    std::minstd_rand engine_;
};

// Writes the 80 JobHeader bytes at packet[p … p + 79].
void BuildJobHeader(const JobSettings& job, std::uint8_t* packet, std::size_t p, std::uint16_t salt,
                    Filler& filler);

// A text field of width w: the text's bytes, then zeros to the end; an empty text is "?";
// a text of w bytes or more fills the field without a terminating 0.
void PutTextField(std::uint8_t* packet, std::size_t p, std::size_t w, const std::string& text);

// Writes the SettingsBlock into packet[8 … 519]. Block bytes 481 … 507 carry no value of
// their own and are written as zeros, so no stale bytes of an earlier request travel.
void BuildSettingsBlock(const JobSettings& job, std::uint8_t* packet, const std::string& chipName,
                        const std::string& productName, Filler& filler);

// Reads a text as an integer of the given width (32 or 64 bits): leading blanks, an optional
// sign, decimal digits, or hexadecimal digits behind "0x", "0X", "x", "X" or "$". Empty when
// the text is not such a number or does not fit.
std::optional<std::int64_t> ParseInteger(const std::string& text, int bits);

// The platform's conversion error: "'%s' is not a valid integer value".
std::string NotAnIntegerMessage(const std::string& text);

}  // namespace kx
