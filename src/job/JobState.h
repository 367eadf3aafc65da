// The programming job as the operator sets it up: the chip confirmed in the chip dialog, the
// settings controls of the window, and the JobSettings collected from them that travel to the
// units. The image component and the project files change the job only through the named
// setters below.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "host/Host.h"
#include "job/ChipCatalogue.h"
#include "job/JobSettings.h"
#include "job/SettingsControls.h"
#include "log/MessageLog.h"
#include "wire/HexText.h"

namespace kx {

// "0x00003F00": the one eight-digit hex text, by its older name too.
using hex::Hex8;

// Where chip address FlashStart sits in the image, so where the flash blocks are taken from
// and the object files are placed: the image is indexed by chip address (FlashStart rounded
// down to 16, as every placement is), except for a job from a project file whose layout put
// the flash at index 0.
bool FlashAtImageZero(const JobSettings& job);
std::uint32_t ImageBase(const JobSettings& job);

class JobState {
  public:
    JobState(Host& host, MessageLog& log) : host_(host), log_(log) {}
    JobState(const JobState&) = delete;
    JobState& operator=(const JobState&) = delete;

    const JobSettings& Settings() const { return job_; }
    // The window's settings controls: the window edits them, kxcli sets them from --set.
    SettingsControls& Controls() { return controls_; }
    const SettingsControls& Controls() const { return controls_; }
    bool ChipConfirmed() const { return chipConfirmed_; }
    Filler& Random() { return filler_; }

    // Reads the settings controls into the job; nothing else changes. False after a field that
    // is not a number (the conversion error is shown); the fields before it keep their values.
    bool CollectJobSettings();
    // The enabling rules of the count limit, the chip detection and the serial-number boxes.
    void CheckBoxCtrlClick();
    void ChkBoxAutoClick();
    void CheckBoxSNClick();
    // SNEdit1 shown in decimal or as 0x%0.8x.
    void ChkBoxSNDPClick();
    // The platform's conversion error box for a text that is not a number; always false.
    bool ConversionError(const std::string& text);

    // ---- the chip ----
    // The dialog's OK: copies the selection into the job and confirms the chip.
    void ConfirmChip(const ChipSelection& selection);
    // "MCU 型号" button: the chip selection dialog, then ShowConfirmedChip.
    void DevButtonClick();
    // After the dialog closed: the chip name box shows the confirmed chip, the chip-parameter
    // step runs when the name changed or a chip was confirmed now, and the flash and EEP
    // labels are set.
    void ShowConfirmedChip(bool confirmedNow);
    // The change of the chip name box; nameChanged false when the same chip was confirmed
    // again (the image then stays loaded).
    void MCUNameEditChange(bool nameChanged = true);
    void ApplyChipParameters();
    // Chooses and confirms a catalogue chip as the dialog's OK does; false for an unknown name.
    bool SelectChipByName(const std::string& name);
    // Called when the chip name box takes another chip, after its parameters are applied: the
    // loaded image no longer belongs to it.
    void OnChipChanged(std::function<void()> listener) { chipChanged_ = std::move(listener); }
    const std::string& FlashSizeLabel() const { return flashSizeLabel_; }  // lbFlashSize
    const std::string& EepSizeLabel() const { return eepSizeLabel_; }      // lbEEPSize
    // The option-data area kept with project files.
    const std::array<std::uint8_t, 1024>& OptionData() const { return optionData_; }

    // ---- the two small questions ----
    // The file-offset dialog before a binary load: sets ImageOffset.
    void AskImageOffset();
    // The read-address dialog: sets ReadStart (rounded down to 16) and ReadCount.
    void ReadAddressDialog();

    // ---- what loads change ----
    void SetImageOffset(std::uint32_t offset) { job_.ImageOffset = offset; }
    // The sums of the image range just reported: CRC16, library checksum, chip checksum.
    void SetImageSums(std::uint16_t flashCrc, std::uint16_t libChecksum,
                      std::uint16_t chipChecksum);
    // The sums a project file was saved with: ChipChecksum, LibChecksum, AuxSum1, AuxSum2,
    // AuxSum4, AuxSum3 (the file's order).
    void SetSavedSums(const std::array<std::uint16_t, 6>& sums);
    void SetFlashRange(std::uint32_t start, std::uint32_t end);
    void SetOptionData(std::span<const std::uint8_t, 1024> data);

  private:
    Host& host_;
    MessageLog& log_;
    JobSettings job_;
    SettingsControls controls_;
    bool chipConfirmed_ = false;
    ChipSelection chipSelection_;  // the dialog keeps its selection between showings
    std::string flashSizeLabel_ = "xxxxKB";
    std::string eepSizeLabel_ = "xxxxx";
    std::array<std::uint8_t, 1024> optionData_{};
    Filler filler_;
    std::function<void()> chipChanged_;
};

}  // namespace kx
