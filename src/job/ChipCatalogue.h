// The chip catalogue, the chip selection as data, and the chip-parameter step that derives
// the remaining chip values from the chip's name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

inline constexpr std::uint8_t kSeriesCode = 0x50;
inline constexpr const char* kSeriesName = "Rozedir FU68xx";

// The chip list in its order; the position is the ChipIndex.
inline constexpr std::array<std::string_view, 20> kChipNames = {
    "FU6811N", "FU6811L", "FU6812L", "FU6812N", "FU6812S", "FU6812P", "FU6813P",
    "FU6813L", "FU6813N", "FU6818Q", "FU6831L", "FU6831Q", "FU6831N", "FU6832L",
    "FU6832S", "FU6832N", "FU6861L", "FU6861Q", "FU6861N", "FU6863L",
};

// The selection the dialog keeps between showings (it starts at zero).
struct ChipSelection {
    std::uint8_t seriesCode = 0;
    std::uint8_t chipCode = 0;
    std::uint8_t position = 0;
    std::uint16_t flashKB = 0;
    std::uint16_t pageSize = 0;
    std::uint16_t pageCount = 0;
    std::uint16_t eepSize = 0;
    std::uint32_t eepStart = 0;
    std::uint32_t eepEnd = 0;
    std::string selectedName;  // EditSelChip
};

// Flash size and chip code from the first six characters of the name; page size 256 and
// page count 4 × flash KiB; no EEP.
void DeriveChipData(ChipSelection& selection, std::string_view name);

// Family code, type code and page size from the name (ApplyChipParameters' rules).
std::uint8_t FamilyCodeOf(std::string_view name);
std::uint8_t TypeCodeOf(std::string_view name);
std::uint16_t PageSizeOf(std::string_view name);

// Position of a catalogue name, if it is one.
std::optional<std::uint8_t> ChipPosition(std::string_view name);

}  // namespace kx
