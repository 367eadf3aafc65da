#include "job/ChipCatalogue.h"

#include <cstdio>

namespace kx {

namespace {

struct PrefixRule {
    std::string_view prefix;
    std::uint16_t flashKB;
    std::uint8_t chipCode;
};

// Checked in this order; a name matching none gets 16 KiB and chip code 0x02.
constexpr PrefixRule kFlashRules[] = {
    {"FU6811", 16, 0x00}, {"FU6812", 16, 0x01}, {"FU6813", 32, 0x02}, {"FU6818", 16, 0x08},
    {"FU6831", 16, 0x10}, {"FU6832", 16, 0x12}, {"FU6861", 16, 0x20}, {"FU6863", 32, 0x21},
};

struct CodeRule {
    std::string_view prefix;
    std::uint8_t code;
};

constexpr CodeRule kFamilyRules[] = {
    {"FU6811", 0}, {"FU6831", 2}, {"FU6818", 0}, {"FU6812", 1},
    {"FU6813", 1}, {"FU6832", 1}, {"FU6861", 1}, {"FU6863", 1},
};

constexpr CodeRule kTypeRules[] = {
    {"FU6811", 1}, {"FU6831", 1}, {"FU6818", 1}, {"FU6812", 2}, {"FU6813", 3}, {"FU6832", 4},
    {"FU6861", 2}, {"FU6863", 3}, {"FU5821", 1}, {"FU6815", 5}, {"FU6865", 5},
};

// The rules compare the first six characters, case-sensitive.
bool Begins(std::string_view name, std::string_view prefix) { return name.substr(0, 6) == prefix; }

template <std::size_t N>
std::uint8_t CodeFor(const CodeRule (&rules)[N], std::string_view name, std::uint8_t otherwise) {
    for (const CodeRule& r : rules) {
        if (Begins(name, r.prefix)) return r.code;
    }
    return otherwise;
}

}  // namespace

void DeriveChipData(ChipSelection& selection, std::string_view name) {
    selection.flashKB = 16;
    selection.chipCode = 0x02;
    for (const PrefixRule& r : kFlashRules) {
        if (Begins(name, r.prefix)) {
            selection.flashKB = r.flashKB;
            selection.chipCode = r.chipCode;
            break;
        }
    }
    selection.eepSize = 0;
    selection.eepStart = 0;
    selection.eepEnd = 0;
    selection.pageSize = 256;
    selection.pageCount = static_cast<std::uint16_t>(selection.flashKB * 4);
}

std::uint8_t FamilyCodeOf(std::string_view name) { return CodeFor(kFamilyRules, name, 0); }

std::uint8_t TypeCodeOf(std::string_view name) { return CodeFor(kTypeRules, name, 1); }

std::uint16_t PageSizeOf(std::string_view name) {
    return name.size() >= 6 && name[5] == '3' ? 256 : 128;
}

std::optional<std::uint8_t> ChipPosition(std::string_view name) {
    for (std::size_t i = 0; i < kChipNames.size(); ++i) {
        if (kChipNames[i] == name) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

}  // namespace kx
