#include "job/ChipCatalogue.h"

#include <algorithm>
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

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Levenshtein distance, without regard to case.
std::size_t Distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t change = diagonal + (Upper(a[i - 1]) == Upper(b[j - 1]) ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, change});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::optional<std::string_view> CatalogueName(std::string_view name) {
    for (const ChipRow& row : kChips) {
        if (row.name.size() == name.size() &&
            std::equal(name.begin(), name.end(), row.name.begin(),
                       [](char a, char b) { return Upper(a) == Upper(b); }))
            return row.name;
    }
    return std::nullopt;
}

std::vector<std::string_view> ClosestChipNames(std::string_view name, std::size_t count) {
    std::vector<std::pair<std::size_t, std::string_view>> ranked;
    for (const ChipRow& row : kChips) ranked.emplace_back(Distance(name, row.name), row.name);
    // Stable: equally close names keep the catalogue's order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < ranked.size() && i < count; ++i) names.push_back(ranked[i].second);
    return names;
}

}  // namespace kx
