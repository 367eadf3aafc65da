#include "job/ChipCatalogue.h"

#include <cstdio>

namespace kx {

namespace {

// A name belongs to a catalogue chip's rules when their first six characters agree,
// case-sensitive; names shorter than six characters belong to none.
const ChipRow* RowSharingPrefix(std::string_view name) {
    if (name.size() < 6) return nullptr;
    for (const ChipRow& row : kChips) {
        if (row.name.substr(0, 6) == name.substr(0, 6)) return &row;
    }
    return nullptr;
}

// Chips that share their first six characters share every value, so the first row of a
// prefix answers for the names outside the list that begin with it.
constexpr bool PrefixesAgree() {
    for (const ChipRow& a : kChips) {
        for (const ChipRow& b : kChips) {
            if (a.name.substr(0, 6) == b.name.substr(0, 6) &&
                (a.flashKB != b.flashKB || a.chipCode != b.chipCode ||
                 a.familyCode != b.familyCode || a.typeCode != b.typeCode ||
                 a.pageSize != b.pageSize))
                return false;
        }
    }
    return true;
}
static_assert(PrefixesAgree());

// Type codes of chips the chip step knows by name although the list does not offer them.
struct TypeRule {
    std::string_view prefix;
    std::uint8_t typeCode;
};
constexpr TypeRule kTypesOutsideTheList[] = {{"FU6815", 5}, {"FU6865", 5}};

}  // namespace

void DeriveChipData(ChipSelection& selection, std::string_view name) {
    const ChipRow* row = RowSharingPrefix(name);
    selection.flashKB = row != nullptr ? row->flashKB : 16;
    selection.chipCode = row != nullptr ? row->chipCode : 0x02;
    selection.eepSize = 0;
    selection.eepStart = 0;
    selection.eepEnd = 0;
    selection.pageSize = 256;
    selection.pageCount = static_cast<std::uint16_t>(selection.flashKB * 4);
}

std::uint8_t FamilyCodeOf(std::string_view name) {
    const ChipRow* row = RowSharingPrefix(name);
    return row != nullptr ? row->familyCode : 0;
}

std::uint8_t TypeCodeOf(std::string_view name) {
    if (const ChipRow* row = RowSharingPrefix(name)) return row->typeCode;
    for (const TypeRule& rule : kTypesOutsideTheList) {
        if (name.substr(0, 6) == rule.prefix) return rule.typeCode;
    }
    return 1;
}

std::uint16_t PageSizeOf(std::string_view name) {
    if (const ChipRow* row = RowSharingPrefix(name)) return row->pageSize;
    return name.size() >= 6 && name[5] == '3' ? 256 : 128;
}

std::optional<std::uint8_t> ChipPosition(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kChips); ++i) {
        if (kChips[i].name == name) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

}  // namespace kx
