// What a file load through the core may change, copied so that a test can tell whether a load
// left the job as it was, and put it back. (The fuzz targets drive the file readers directly
// and do not use it; the project file tests do.)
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
        job = Describe(c.Job);
        controls = Describe(c.Controls);
        image.assign(c.TargetImage.begin(), c.TargetImage.end());
        eep = c.EepImage;
        chipConfirmed = c.ChipConfirmed;
        imageLoaded = c.ImageLoaded;
        fileFirst = c.FileFirst;
        fileLast = c.FileLast;
    }
    // The core's job is this one (compared in place: the image is 4 MiB); withEep false
    // leaves the EEP image, which shows what a project file's EEP section held, out.
    bool Matches(const kx::Core& c, bool withEep = true) const {
        return c.ChipConfirmed == chipConfirmed && c.ImageLoaded == imageLoaded &&
               c.FileFirst == fileFirst && c.FileLast == fileLast &&
               (!withEep || c.EepImage == eep) && c.TargetImage == image &&
               Describe(c.Job) == job && Describe(c.Controls) == controls;
    }
};

// Everything a file load may change, kept as values so that the core can be put back into
// the same state before every case: a failing case must fail again alone.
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
        job = c.Job;
        controls = c.Controls;
        state.Take(c);
        fileChecksum = c.FileChecksum;
        options = c.OptionData;
        project = c.Project;
        mainGrid = c.MainGrid;
        eepGrid = c.EepGrid;
        flashLabel = c.FlashSizeLabel;
        eepLabel = c.EepSizeLabel;
        foundCount = c.FoundCount;
        firmware = c.FirmwareBuffer;
        firmwareBlocks = c.FirmwareBlocks;
        firmwareLoaded = c.FirmwareLoaded;
    }
    // Nothing of the job, the project's kept values or the firmware differs from the
    // baseline.
    bool Matches(const kx::Core& c) const {
        const kx::ProjectState& p = c.Project;
        return state.Matches(c) && c.OptionData == options && p.ModelIndex == project.ModelIndex &&
               p.ModelName == project.ModelName && p.Comment == project.Comment &&
               p.Reserved == project.Reserved && p.EepLength == project.EepLength &&
               p.EepStaging == project.EepStaging && FirmwareMatches(c);
    }
    bool FirmwareMatches(const kx::Core& c) const {
        return c.FirmwareBuffer == firmware && c.FirmwareBlocks == firmwareBlocks &&
               c.FirmwareLoaded == firmwareLoaded;
    }
    void Restore(kx::Core& c) const {
        c.Job = job;
        c.Controls = controls;
        c.ChipConfirmed = state.chipConfirmed;
        c.ImageLoaded = state.imageLoaded;
        c.FileFirst = state.fileFirst;
        c.FileLast = state.fileLast;
        c.FileChecksum = fileChecksum;
        c.TargetImage = state.image;
        c.EepImage = state.eep;
        c.OptionData = options;
        c.Project = project;
        c.MainGrid = mainGrid;
        c.EepGrid = eepGrid;
        c.FlashSizeLabel = flashLabel;
        c.EepSizeLabel = eepLabel;
        c.FoundCount = foundCount;
        RestoreFirmware(c);
    }
    void RestoreFirmware(kx::Core& c) const {
        c.FirmwareBuffer = firmware;
        c.FirmwareBlocks = firmwareBlocks;
        c.FirmwareLoaded = firmwareLoaded;
        c.ClearInformation1Click();
    }
};

}  // namespace kxfuzz
