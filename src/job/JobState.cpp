// The chip of the job: confirming it, the chip-parameter step, and the setters through which
// loads change the job.
#include "job/JobState.h"

#include <algorithm>
#include <cstdio>

namespace kx {

bool FlashAtImageZero(const JobSettings& job) {
    // A project load sets ImageOffset to its placement, and a binary load to where the file
    // went: 0 with a FlashStart of 16 or more is the flash-at-index-0 layout.
    return job.ImageOffset == 0 && (job.FlashStart & ~0xFu) != 0;
}

std::uint32_t ImageBase(const JobSettings& job) {
    return FlashAtImageZero(job) ? 0 : job.FlashStart & ~0xFu;
}

void JobState::ApplyChipParameters() {
    JobSettings& j = job_;
    j.TypeCode = 0;
    j.ChipAttrByte = 0x68;
    j.ProgSpeed = 10;
    j.FlashStart = 0;
    j.ImageOffset = 0;
    j.CheckOptions = 0x80;
    j.FlashEnd = j.FlashStart + static_cast<std::uint32_t>(j.FlashKB) * 1024u - 1u;
    optionData_.fill(0xFF);
    j.FamilyCode = FamilyCodeOf(j.ChipName);
    j.TypeCode = TypeCodeOf(j.ChipName);
    j.PageSize = PageSizeOf(j.ChipName);
    j.PageCount =
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(j.FlashKB) * 1024u / j.PageSize);
}

void JobState::ConfirmChip(const ChipSelection& selection) {
    chipConfirmed_ = true;
    job_.SeriesCode = selection.seriesCode;
    job_.ChipCode = selection.chipCode;
    job_.ChipIndex = selection.position;
    job_.FlashKB = selection.flashKB;
    job_.PageSize = selection.pageSize;
    job_.PageCount = selection.pageCount;
    job_.EepSize = selection.eepSize;
    job_.EepStart = selection.eepStart;
    job_.EepEnd = selection.eepEnd;
    job_.ChipName = selection.selectedName;
}

void JobState::DevButtonClick() {
    ChipSelection selection = chipSelection_;
    const bool ok = host_.RunChipDialog(selection);
    chipSelection_ = selection;  // the dialog keeps its selection between showings
    if (ok) ConfirmChip(selection);
    ShowConfirmedChip(ok);
}

void JobState::ShowConfirmedChip(bool confirmedNow) {
    const std::string previous = controls_.MCUNameEdit;
    controls_.MCUNameEdit = job_.ChipName;
    const bool changed = controls_.MCUNameEdit != previous;
    // Confirming the chip already shown runs the chip-parameter step as well, so the page
    // geometry is always the chip's own; a cancelled dialog changes nothing.
    if (changed || confirmedNow) MCUNameEditChange(changed);
    char text[32];
    std::snprintf(text, sizeof text, "%uK", static_cast<unsigned>(job_.FlashKB));
    flashSizeLabel_ = text;
    if (job_.EepSize != 0) {
        std::snprintf(text, sizeof text, "%uByte", static_cast<unsigned>(job_.EepSize));
        eepSizeLabel_ = text;
    } else {
        eepSizeLabel_ = "NILL";
    }
    host_.Changed(View::Job);
}

void JobState::MCUNameEditChange(bool nameChanged) {
    if (!chipConfirmed_) return;
    if (nameChanged) {
        controls_.RadioGpVoltEnabled = false;
        controls_.RadioGpVolt = 1;
        log_.LogLine("Chip \"" + controls_.MCUNameEdit + "\" has been selected!");
    }
    ApplyChipParameters();
    // The image component measures the image against the new chip's flash range.
    if (nameChanged && chipChanged_) chipChanged_();
}

bool JobState::SelectChipByName(const std::string& name) {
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

void JobState::SetImageSums(std::uint16_t flashCrc, std::uint16_t libChecksum,
                            std::uint16_t chipChecksum) {
    job_.FlashCrc = flashCrc;
    job_.LibChecksum = libChecksum;
    job_.ChipChecksum = chipChecksum;
}

void JobState::SetSavedSums(const std::array<std::uint16_t, 6>& sums) {
    job_.ChipChecksum = sums[0];
    job_.LibChecksum = sums[1];
    job_.AuxSum1 = sums[2];
    job_.AuxSum2 = sums[3];
    job_.AuxSum4 = sums[4];
    job_.AuxSum3 = sums[5];
}

void JobState::SetFlashRange(std::uint32_t start, std::uint32_t end) {
    job_.FlashStart = start;
    job_.FlashEnd = end;
}

void JobState::SetOptionData(std::span<const std::uint8_t, 1024> data) {
    std::copy(data.begin(), data.end(), optionData_.begin());
}

}  // namespace kx
