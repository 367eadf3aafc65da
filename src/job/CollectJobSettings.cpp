// Reading the window's settings controls into JobSettings, and the controls' enabling rules.
#include <cstdio>

#include "job/JobState.h"

namespace kx {

namespace {

// Text that does not parse falls back to the field's own minimum, so a bad spin field is never
// reported as an error, unlike the text fields that end CollectJobSettings.
std::int64_t SpinValue(const SpinField& field) {
    const auto v = ParseInteger(field.text, 32);
    return v ? *v : field.minimum;
}

// Changes one bit and keeps the other seven, so calls on the same byte can follow one another.
std::uint8_t WithBit(std::uint8_t byte, int bit, bool on) {
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    return on ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
}

}  // namespace

void JobState::CheckBoxCtrlClick() { controls_.SpinEditNum.enabled = controls_.CheckBoxCtrl; }

void JobState::ChkBoxAutoClick() {
    controls_.SpinEditIn.enabled = controls_.ChkBoxAuto;
    controls_.SpinEditOut.enabled = controls_.ChkBoxAuto;
}

// Spin fields cannot fail, so only the three text fields at the end can stop the collection; by
// then the options, timings and count limit are already stored in the job.
bool JobState::CollectJobSettings() {
    SettingsControls& c = controls_;
    JobSettings& j = job_;
    j.CheckOptions = static_cast<std::uint8_t>(0x80 | (c.ChkBoxBlkEr ? 0x40 : 0));
    // Choice 0 clears bits 0 and 1 together; any other choice sets bit 0 and leaves bit 1 as it
    // was.
    if (c.RadioGpVolt == 0) {
        j.InterfaceOptions = static_cast<std::uint8_t>(j.InterfaceOptions & ~0x03);
    } else {
        j.InterfaceOptions = WithBit(j.InterfaceOptions, 0, true);
    }
    j.InterfaceOptions = WithBit(j.InterfaceOptions, 4, c.ChkBoxFICE);
    j.AutoDetect = c.ChkBoxAuto ? 0x0F : 0;
    // Integer division drops the remainder: 100 in the field is stored as 3 units of 30 ms.
    j.InsertSettle = static_cast<std::uint16_t>(SpinValue(c.SpinEditIn) / 30);
    j.RemoveSettle = static_cast<std::uint16_t>(SpinValue(c.SpinEditOut) / 30);
    // Bits 0-1 are the reset mode; bit 2 stays clear (it has no meaning of its own here).
    j.PowerResetOptions = static_cast<std::uint8_t>(c.RadioGrpRST & 0x03);
    j.RunOptions = WithBit(j.RunOptions, 2, c.CheckBoxRun);
    // The sense is inverted: a ticked ChkBoxVDD clears bit 4. Bits 4 and 7 must follow the
    // assignment of the reset mode, which overwrites the whole byte.
    j.PowerResetOptions = WithBit(j.PowerResetOptions, 4, !c.ChkBoxVDD);
    j.PowerResetOptions = WithBit(j.PowerResetOptions, 7, c.ChkBoxRunSHT);
    j.RunShutTime = static_cast<std::uint16_t>(SpinValue(c.SpinEditRTM) / 10);
    j.PowerOffSettle = static_cast<std::uint8_t>(SpinValue(c.SpinEditPwDnTim) / 10);
    j.PowerOnSettle = static_cast<std::uint8_t>(SpinValue(c.SpinEditVddTim) / 10);
    j.ProgSpeed = c.RadioGroupBitF == 0 ? 20 : 10;
    // This rewrites the whole byte, so the serial-number bits have to be added after it.
    j.ProductionFlags = c.CheckBoxCtrl ? 0x40 : 0;
    j.MaxCount =
        c.CheckBoxCtrl ? static_cast<std::uint32_t>(SpinValue(c.SpinEditNum)) : 0xFFFFFFFFu;
    // With the box clear MaxCount is 0xFFFFFFFF, so 0 arises only from a ticked box.
    if (j.MaxCount == 0) {
        // A limit of 0 chips is taken back on the window; this collection keeps its values.
        c.CheckBoxCtrl = false;
        // The box was cleared in code, so its click rule is run here to disable SpinEditNum too.
        CheckBoxCtrlClick();
        host_.Changed(View::Job);
    }
    j.SnWidth = 4;
    j.ProductionFlags = WithBit(j.ProductionFlags, 0, c.CheckBoxSN);
    j.ProductionFlags = WithBit(j.ProductionFlags, 3, c.SNOrderChk);
    j.ProductionFlags = WithBit(j.ProductionFlags, 2, c.ChkBoxSNDP);

    const auto step = ParseInteger(c.GainEdit, 32);
    if (!step) return ConversionError(c.GainEdit);
    j.SnStep = static_cast<std::uint16_t>(*step);
    // Parsing in 64 bits admits decimal 4294967295, which the signed 32-bit range would refuse;
    // the cast then keeps the low 32 bits.
    const auto value = ParseInteger(c.SNEdit1, 64);
    if (!value) return ConversionError(c.SNEdit1);
    j.SnValue = static_cast<std::uint32_t>(*value);
    const auto address = ParseInteger(c.AddrEdit, 64);
    if (!address) return ConversionError(c.AddrEdit);
    j.SnAddress = static_cast<std::uint32_t>(*address);
    return true;
}

void JobState::CheckBoxSNClick() {
    controls_.SerialFieldsEnabled = controls_.CheckBoxSN;
    host_.Changed(View::Job);
}

// ParseInteger reads both notations, so the text converts whichever form it has: 255 becomes
// 0x000000FF and back. Text that is not a number stays as typed.
void JobState::ChkBoxSNDPClick() {
    const auto value = ParseInteger(controls_.SNEdit1, 64);
    if (!value) {
        ConversionError(controls_.SNEdit1);
        return;
    }
    char text[24];
    std::snprintf(text, sizeof text, controls_.ChkBoxSNDP ? "%u" : "0x%08X",
                  static_cast<unsigned>(static_cast<std::uint32_t>(*value)));
    controls_.SNEdit1 = text;
    host_.Changed(View::Job);
}

bool JobState::ConversionError(const std::string& text) {
    host_.ErrorBox(NotAnIntegerMessage(text));
    return false;
}

}  // namespace kx
