// The chip catalogue, the chip selection as data, and the chip-parameter step that derives
// the remaining chip values from the chip's name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

inline constexpr std::uint8_t kSeriesCode = 0x50;
inline constexpr const char* kSeriesName = "Rozedir FU68xx";

// One catalogue chip: its name and the values the chip step derives for it.
struct ChipRow {
    std::string_view name;
    std::uint16_t flashKB;
    std::uint8_t chipCode;
    std::uint8_t familyCode;
    std::uint8_t typeCode;
    std::uint16_t pageSize;  // bytes
};

// The catalogue in the chip list's order; the position is the ChipIndex. Chips whose names
// share the first six characters share every value (the rules for names outside the list
// rely on that).
// clang-format off
inline constexpr ChipRow kChips[] = {
    // name     KiB  chip  family type  page
    {"FU6811N", 16,  0x00, 0,     1,    128},
    {"FU6811L", 16,  0x00, 0,     1,    128},
    {"FU6812L", 16,  0x01, 1,     2,    128},
    {"FU6812N", 16,  0x01, 1,     2,    128},
    {"FU6812S", 16,  0x01, 1,     2,    128},
    {"FU6812P", 16,  0x01, 1,     2,    128},
    {"FU6813P", 32,  0x02, 1,     3,    256},
    {"FU6813L", 32,  0x02, 1,     3,    256},
    {"FU6813N", 32,  0x02, 1,     3,    256},
    {"FU6818Q", 16,  0x08, 0,     1,    128},
    {"FU6831L", 16,  0x10, 2,     1,    128},
    {"FU6831Q", 16,  0x10, 2,     1,    128},
    {"FU6831N", 16,  0x10, 2,     1,    128},
    {"FU6832L", 16,  0x12, 1,     4,    128},
    {"FU6832S", 16,  0x12, 1,     4,    128},
    {"FU6832N", 16,  0x12, 1,     4,    128},
    {"FU6861L", 16,  0x20, 1,     2,    128},
    {"FU6861Q", 16,  0x20, 1,     2,    128},
    {"FU6861N", 16,  0x20, 1,     2,    128},
    {"FU6863L", 32,  0x21, 1,     3,    256},
};
// clang-format on

// The chip list's names, in the catalogue's order.
inline constexpr auto kChipNames = [] {
    std::array<std::string_view, std::size(kChips)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kChips[i].name;
    return names;
}();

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

// Flash size and chip code of the catalogue chip whose name shares the first six characters
// (16 KiB and chip code 0x02 when none does); page size 256 and page count 4 × flash KiB; no
// EEP.
void DeriveChipData(ChipSelection& selection, std::string_view name);

// Family code, type code and page size from the name (ApplyChipParameters' rules): those of
// the catalogue chip whose name shares the first six characters; otherwise family 0, type 1
// (5 for the FU6815 and FU6865 names) and a page of 256 bytes when the sixth character is '3',
// else 128.
std::uint8_t FamilyCodeOf(std::string_view name);
std::uint8_t TypeCodeOf(std::string_view name);
std::uint16_t PageSizeOf(std::string_view name);

// Position of a catalogue name, if it is one.
std::optional<std::uint8_t> ChipPosition(std::string_view name);

// The catalogue name that equals name without regard to case ("fu6812l" is FU6812L).
std::optional<std::string_view> CatalogueName(std::string_view name);

// The catalogue names closest to name (fewest letters to change, insert or delete, without
// regard to case), best first, at most count of them: the suggestions for a name that is
// not in the catalogue.
std::vector<std::string_view> ClosestChipNames(std::string_view name, std::size_t count = 3);

}  // namespace kx
