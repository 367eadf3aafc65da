#include "job/ChipCatalogue.h"

#include <cstdio>

#include "app/Core.h"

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

void Core::ApplyChipParameters() {
    JobSettings& j = Job;
    j.TypeCode = 0;
    j.ChipAttrByte = 0x68;
    j.ProgSpeed = 10;
    j.FlashStart = 0;
    j.ImageOffset = 0;
    j.CheckOptions = 0x80;
    j.FlashEnd = j.FlashStart + static_cast<std::uint32_t>(j.FlashKB) * 1024u - 1u;
    OptionData.fill(0xFF);
    j.FamilyCode = FamilyCodeOf(j.ChipName);
    j.TypeCode = TypeCodeOf(j.ChipName);
    j.PageSize = PageSizeOf(j.ChipName);
    j.PageCount =
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(j.FlashKB) * 1024u / j.PageSize);
}

void Core::ConfirmChip(const ChipSelection& selection) {
    ChipConfirmed = true;
    Job.SeriesCode = selection.seriesCode;
    Job.ChipCode = selection.chipCode;
    Job.ChipIndex = selection.position;
    Job.FlashKB = selection.flashKB;
    Job.PageSize = selection.pageSize;
    Job.PageCount = selection.pageCount;
    Job.EepSize = selection.eepSize;
    Job.EepStart = selection.eepStart;
    Job.EepEnd = selection.eepEnd;
    Job.ChipName = selection.selectedName;
}

void Core::DevButtonClick() {
    ChipSelection selection = chipSelection_;
    const bool ok = host_.RunChipDialog(selection);
    chipSelection_ = selection;  // the dialog keeps its selection between showings
    if (ok) ConfirmChip(selection);
    ShowConfirmedChip(ok);
}

void Core::ShowConfirmedChip(bool confirmedNow) {
    const std::string previous = Controls.MCUNameEdit;
    Controls.MCUNameEdit = Job.ChipName;
    const bool changed = Controls.MCUNameEdit != previous;
    // Confirming the chip already shown runs the chip-parameter step as well, so the page
    // geometry is always the chip's own; a cancelled dialog changes nothing.
    if (changed || confirmedNow) MCUNameEditChange(changed);
    char text[32];
    std::snprintf(text, sizeof text, "%uK", static_cast<unsigned>(Job.FlashKB));
    FlashSizeLabel = text;
    if (Job.EepSize != 0) {
        std::snprintf(text, sizeof text, "%uByte", static_cast<unsigned>(Job.EepSize));
        EepSizeLabel = text;
    } else {
        EepSizeLabel = "NILL";
    }
    host_.Changed(View::Job);
}

void Core::MCUNameEditChange(bool nameChanged) {
    if (!ChipConfirmed) return;
    if (nameChanged) {
        ImageLoaded = false;
        Controls.RadioGpVoltEnabled = false;
        Controls.RadioGpVolt = 1;
        LogLine("Chip \"" + Controls.MCUNameEdit + "\" has been selected!");
        // The grid keeps its title row only: the old image no longer belongs to the chip.
        MainGrid.rows = 0;
        host_.Changed(View::MainGrid);
    }
    ApplyChipParameters();
}

bool Core::SelectChipByName(const std::string& name) {
    const auto position = ChipPosition(name);
    if (!position) return false;
    ChipSelection selection;
    selection.seriesCode = kSeriesCode;
    selection.position = *position;
    selection.selectedName = name;
    DeriveChipData(selection, name);
    chipSelection_ = selection;
    ConfirmChip(selection);
    ShowConfirmedChip(true);
    return true;
}

}  // namespace kx
