// The job and the settings controls as text, every field, so that a test comparing two jobs
// shows any difference.
#pragma once

#include <sstream>
#include <string>

#include "job/JobSettings.h"
#include "job/SettingsControls.h"

namespace kxtest {

// Every field of the job, as text, so that any difference shows.
inline std::string Describe(const kx::JobSettings& j) {
    // Fields are written in a fixed order with a space between neighbours, so 1 then 12 reads "1
    // 12" and cannot be mistaken for 11 then 2. A field added to the job shows up in comparisons
    // only once it is streamed here too.
    std::ostringstream o;
    // The unary plus promotes a byte-sized field to int. Without it a value of 0x50 would be
    // streamed as the character P instead of 80, and a zero as an unprintable character.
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
    // The brackets mark where each spin field starts and ends, so an empty text still leaves a
    // visible "[ 1] ".
    auto spin = [&](const kx::SpinField& s) { o << '[' << s.text << ' ' << s.enabled << "] "; };
    // These values run together without separators, so a difference is easy to place only while
    // each prints as one character.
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
    // The edit texts are free-form, hence the bar between them: "12|3" and "1|23" stay different.
    o << c.SNEdit1 << '|' << c.GainEdit << '|' << c.AddrEdit << '|' << c.MCUNameEdit << '|'
      << c.ProductEdit;
    return o.str();
}

}  // namespace kxtest
