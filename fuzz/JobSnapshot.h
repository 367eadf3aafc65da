// What a file load may change, copied so that a fuzz target can tell whether a load left the
// job as it was, and put back before the next input.
#pragma once

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "app/Core.h"

namespace kxfuzz {

// Every field of the job, as text, so that any difference shows.
inline std::string Describe(const kx::JobSettings& j) {
    std::ostringstream o;
    o << +j.SeriesCode << ' ' << +j.ChipCode << ' ' << +j.ChipIndex << ' ' << j.ChipName << ' '
      << j.FlashKB << ' ' << j.PageSize << ' ' << j.PageCount << ' ' << j.EepSize << ' '
      << +j.FamilyCode << ' ' << +j.TypeCode << ' ' << +j.ChipAttrByte << ' ' << j.FlashStart << ' '
      << j.FlashEnd << ' ' << j.EepStart << ' ' << j.EepEnd << ' ' << j.ImageOffset << ' '
      << +j.CheckOptions << ' ' << +j.InterfaceOptions << ' ' << +j.PowerResetOptions << ' '
      << +j.RunOptions << ' ' << +j.AutoDetect << ' ' << +j.ProgSpeed << ' ' << j.RunShutTime << ' '
      << +j.PowerOnSettle << ' ' << +j.PowerOffSettle << ' ' << j.InsertSettle << ' '
      << j.RemoveSettle << ' ' << j.FlashCrc << ' ' << j.LibChecksum << ' ' << j.ChipChecksum << ' '
      << j.AuxSum1 << ' ' << j.AuxSum2 << ' ' << j.AuxSum3 << ' ' << j.AuxSum4 << ' '
      << +j.ProductionFlags << ' ' << +j.SnWidth << ' ' << j.SnStep << ' ' << j.SnAddress << ' '
      << j.SnValue << ' ' << j.MaxCount << ' ' << j.ReadStart << ' ' << j.ReadCount;
    return o.str();
}

inline std::string Describe(const kx::SettingsControls& c) {
    std::ostringstream o;
    auto spin = [&](const kx::SpinField& s) { o << '[' << s.text << ' ' << s.enabled << "] "; };
    o << c.ChkBoxBlkEr << c.RadioGpVolt << c.RadioGpVoltEnabled << c.RadioGroupBitF << c.ChkBoxFICE
      << c.CheckBoxCtrl << c.ChkBoxAuto << c.ChkBoxRunSHT << c.ChkBoxVDD << c.CheckBoxRun
      << c.RadioGrpRST << c.CheckBoxSN << c.SNOrderChk << c.ChkBoxPCSN << c.ChkBoxSNDP
      << c.SerialFieldsEnabled << ' ';
    spin(c.SpinEditNum);
    spin(c.SpinEditIn);
    spin(c.SpinEditOut);
    spin(c.SpinEditRTM);
    spin(c.SpinEditVddTim);
    spin(c.SpinEditPwDnTim);
    o << c.SNEdit1 << '|' << c.GainEdit << '|' << c.AddrEdit << '|' << c.MCUNameEdit << '|'
      << c.ProductEdit;
    return o.str();
}

// The chip, the settings, the images and their ranges.
struct JobState {
    std::string job, controls;
    std::vector<std::uint8_t> image;
    std::array<std::uint8_t, kx::kEepImageSize> eep{};
    bool chipConfirmed = false, imageLoaded = false;
    std::uint32_t fileFirst = 0, fileLast = 0;

    void Take(const kx::Core& c) {
        job = Describe(c.Job().Settings());
        controls = Describe(c.Job().Controls());
        image.assign(c.Image().Target().begin(), c.Image().Target().end());
        eep = c.Image().Eep();
        chipConfirmed = c.Job().ChipConfirmed();
        imageLoaded = c.Image().Loaded();
        fileFirst = c.Image().FileFirst();
        fileLast = c.Image().FileLast();
    }
    // The core's job is this one (compared in place: the image is 4 MiB); withEep false
    // leaves the EEP image, which shows what a project file's EEP section held, out.
    bool Matches(const kx::Core& c, bool withEep = true) const {
        return c.Job().ChipConfirmed() == chipConfirmed && c.Image().Loaded() == imageLoaded &&
               c.Image().FileFirst() == fileFirst && c.Image().FileLast() == fileLast &&
               (!withEep || c.Image().Eep() == eep) && c.Image().Target() == image &&
               Describe(c.Job().Settings()) == job && Describe(c.Job().Controls()) == controls;
    }
};

// Everything a file load may change, kept as values so that the core can be put back into
// the same state before every input: a fuzz target's input must fail again alone.
struct Baseline {
    kx::JobSettings job;
    kx::SettingsControls controls;
    JobState state;
    std::uint16_t fileChecksum = 0;
    std::array<std::uint8_t, 1024> options{};
    kx::ProjectState project;
    kx::HexGrid mainGrid, eepGrid;
    std::string flashLabel, eepLabel;
    std::uint8_t foundCount = 0;
    std::vector<std::uint8_t> firmware;
    std::uint16_t firmwareBlocks = 0;
    bool firmwareLoaded = false;

    void Take(const kx::Core& c) {
        job = c.Job().Settings();
        controls = c.Job().Controls();
        state.Take(c);
        fileChecksum = c.Image().FileChecksum();
        options = c.Job().OptionData();
        project = c.Projects().State();
        mainGrid = c.Image().MainGrid();
        eepGrid = c.Image().EepGrid();
        flashLabel = c.Job().FlashSizeLabel();
        eepLabel = c.Job().EepSizeLabel();
        foundCount = c.Search().FoundCount();
        firmware = c.Firmware().Buffer();
        firmwareBlocks = c.Firmware().Blocks();
        firmwareLoaded = c.Firmware().Loaded();
    }
    // Nothing of the job, the project's kept values or the firmware differs from the
    // baseline.
    bool Matches(const kx::Core& c) const {
        const kx::ProjectState& p = c.Projects().State();
        return state.Matches(c) && c.Job().OptionData() == options &&
               p.ModelIndex == project.ModelIndex && p.ModelName == project.ModelName &&
               p.Comment == project.Comment && p.Reserved == project.Reserved &&
               p.EepLength == project.EepLength && p.EepStaging == project.EepStaging &&
               FirmwareMatches(c);
    }
    bool FirmwareMatches(const kx::Core& c) const {
        return c.Firmware().Buffer() == firmware && c.Firmware().Blocks() == firmwareBlocks &&
               c.Firmware().Loaded() == firmwareLoaded;
    }
    void Restore(kx::Core& c) const {
        c.Job().Settings() = job;
        c.Job().Controls() = controls;
        c.Job().ChipConfirmed() = state.chipConfirmed;
        c.Image().Loaded() = state.imageLoaded;
        c.Image().FileFirst() = state.fileFirst;
        c.Image().FileLast() = state.fileLast;
        c.Image().FileChecksum() = fileChecksum;
        c.Image().Target() = state.image;
        c.Image().Eep() = state.eep;
        c.Job().OptionData() = options;
        c.Projects().State() = project;
        c.Image().MainGrid() = mainGrid;
        c.Image().EepGrid() = eepGrid;
        c.Job().FlashSizeLabel() = flashLabel;
        c.Job().EepSizeLabel() = eepLabel;
        c.Search().FoundCount() = foundCount;
        RestoreFirmware(c);
    }
    void RestoreFirmware(kx::Core& c) const {
        c.Firmware().Buffer() = firmware;
        c.Firmware().Blocks() = firmwareBlocks;
        c.Firmware().Loaded() = firmwareLoaded;
        c.ClearInformation1Click();
    }
};

}  // namespace kxfuzz
