#include "job/ChipCatalogue.h"

#include <cstdio>

#include "app/Core.h"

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
