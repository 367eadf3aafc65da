// Setting a settings control by its name: kxcli's --set, the window's controls as data.
#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>

#include "job/JobSettings.h"
#include "job/SettingsControls.h"

namespace kx {

namespace {

using S = SettingsControls;
// Top of the unsigned 32-bit range, used as the limit of serial.start and serial.address. It is
// held in a signed 64-bit type so that it stays positive; in a 32-bit int it would become -1 and
// the range test would refuse every value.
constexpr std::int64_t k32 = 0xFFFFFFFF;

// clang-format off
const std::array<ControlInfo, 22> kControls{{
    {"ChkBoxBlkEr", "blank.stop-if-not", ControlKind::CheckBox, &S::ChkBoxBlkEr, 0, 1, 0, "",
     "stop with an error when the chip is not blank", "CheckOptions bit 6"},
    {"RadioGpVolt", "power.voltage", ControlKind::RadioGroup, &S::RadioGpVolt, 0, 1, 0,
     "0 3.3 V, 1 5.0 V", "supply voltage of the target chip", "InterfaceOptions bit 0"},
    {"RadioGroupBitF", "fice.clock", ControlKind::RadioGroup, &S::RadioGroupBitF, 0, 1, 0,
     "0 slow, 1 fast", "FICE programming clock", "ProgSpeed (20 slow, 10 fast)"},
    {"ChkBoxFICE", "fice.shared-pins", ControlKind::CheckBox, &S::ChkBoxFICE, 0, 1, 0, "",
     "FICE shared-pin mode", "InterfaceOptions bit 4"},
    {"CheckBoxCtrl", "count.limited", ControlKind::CheckBox, &S::CheckBoxCtrl, 0, 1, 0, "",
     "limit the number of chips programmed (to count.limit)", "ProductionFlags bit 6, MaxCount"},
    {"SpinEditNum", "count.limit", ControlKind::Spin, &S::SpinEditNum, 0, 999999999, 8, "",
     "most chips to program while count.limited is 1", "MaxCount"},
    {"ChkBoxAuto", "detect.auto", ControlKind::CheckBox, &S::ChkBoxAuto, 0, 1, 0, "",
     "detect a chip put into the socket by itself", "AutoDetect (0x0F on)"},
    {"SpinEditIn", "detect.insert-ms", ControlKind::Spin, &S::SpinEditIn, 300, 1500, 0, "",
     "settle time after a chip is put in, ms", "InsertSettle (ms / 30)"},
    {"SpinEditOut", "detect.remove-ms", ControlKind::Spin, &S::SpinEditOut, 300, 2000, 0, "",
     "settle time after a chip is taken out, ms", "RemoveSettle (ms / 30)"},
    {"ChkBoxRunSHT", "run.then-shut", ControlKind::CheckBox, &S::ChkBoxRunSHT, 0, 1, 0, "",
     "run the chip, then shut it off", "PowerResetOptions bit 7"},
    {"SpinEditRTM", "run.shut-ms", ControlKind::Spin, &S::SpinEditRTM, 100, 2000, 0, "",
     "run time before the shut-off, ms", "RunShutTime (ms / 10)"},
    {"ChkBoxVDD", "power.off-after", ControlKind::CheckBox, &S::ChkBoxVDD, 0, 1, 0, "",
     "switch the chip's supply off after programming", "PowerResetOptions bit 4 (set when 0)"},
    {"CheckBoxRun", "run.after", ControlKind::CheckBox, &S::CheckBoxRun, 0, 1, 0, "",
     "start the chip after programming", "RunOptions bit 2"},
    {"SpinEditVddTim", "power.on-ms", ControlKind::Spin, &S::SpinEditVddTim, 10, 2000, 4, "",
     "settle time after power-on, ms", "PowerOnSettle (ms / 10)"},
    {"SpinEditPwDnTim", "power.down-ms", ControlKind::Spin, &S::SpinEditPwDnTim, 10, 1000, 3, "",
     "settle time after power-down, ms", "PowerOffSettle (ms / 10)"},
    {"RadioGrpRST", "reset.mode", ControlKind::RadioGroup, &S::RadioGrpRST, 0, 2, 0,
     "0 held low, 1 off (high impedance), 2 reset then off", "reset signal output",
     "PowerResetOptions bits 0-1"},
    {"CheckBoxSN", "serial.enabled", ControlKind::CheckBox, &S::CheckBoxSN, 0, 1, 0, "",
     "write a serial number into every chip", "ProductionFlags bit 0"},
    {"SNOrderChk", "serial.big-endian", ControlKind::CheckBox, &S::SNOrderChk, 0, 1, 0, "",
     "serial number in big-endian byte order", "ProductionFlags bit 3"},
    {"ChkBoxSNDP", "serial.decimal", ControlKind::CheckBox, &S::ChkBoxSNDP, 0, 1, 0, "",
     "serial number shown in decimal", "ProductionFlags bit 2"},
    {"GainEdit", "serial.step", ControlKind::Number, &S::GainEdit, 0, 0xFFFF, 4, "",
     "increment of the serial number from chip to chip", "SnStep"},
    {"SNEdit1", "serial.start", ControlKind::Number, &S::SNEdit1, 0, k32, 10, "",
     "serial number of the first chip", "SnValue"},
    {"AddrEdit", "serial.address", ControlKind::Number, &S::AddrEdit, 0, k32, 10, "",
     "flash address the serial number is written to", "SnAddress"},
}};
// clang-format on

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// "GainEdit (serial.step) is a number field"
std::string Label(const ControlInfo& c) {
    // Indexed by the numeric value of ControlKind, so the order here must follow the enumerators,
    // and a new kind needs its own entry or the lookup runs past the array.
    static constexpr std::string_view kKinds[] = {"a check box", "a radio group", "a spin field",
                                                  "a number field"};
    return std::string(c.name) + " (" + std::string(c.alias) + ") is " +
           std::string(kKinds[static_cast<int>(c.kind)]);
}

// Takes the number four bits at a time from the low end and puts each digit in front, so there are
// no leading zeros: 0xFFFF gives "0xFFFF". The value must not be negative, because the right shift
// would keep the sign and never reach zero.
std::string Hex(std::int64_t value) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string text;
    // The body runs once before the test, so that zero gives "0x0" and not a bare "0x".
    do {
        text.insert(text.begin(), kDigits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

}  // namespace

std::span<const ControlInfo> ControlTable() { return kControls; }

const ControlInfo* FindControl(std::string_view nameOrAlias) {
    // The match is exact, including case, and the first hit wins, so no name or alias may occur
    // twice in the table. The pointer returned refers to the table itself and is not the caller's
    // to free.
    for (const ControlInfo& c : kControls)
        if (c.name == nameOrAlias || c.alias == nameOrAlias) return &c;
    return nullptr;
}

std::string AllowedValues(const ControlInfo& c) {
    switch (c.kind) {
        case ControlKind::CheckBox:
            return "0 or 1";
        case ControlKind::RadioGroup:
            return std::string(c.items);
        case ControlKind::Spin:
            return "a decimal integer " + std::to_string(c.minimum) + " … " +
                   std::to_string(c.maximum);
        case ControlKind::Number:
            break;
    }
    // Reached by Number alone. The upper bound is printed in hexadecimal: GainEdit gives "an
    // integer 0 … 0xFFFF (decimal, or hexadecimal behind 0x)".
    return "an integer " + std::to_string(c.minimum) + " … " + Hex(c.maximum) +
           " (decimal, or hexadecimal behind 0x)";
}

std::string ControlValue(const SettingsControls& controls, const ControlInfo& c) {
    // The type of the member pointer held in the table entry selects the branch, not c.kind, so
    // the two must agree in each entry.
    return std::visit(
        [&controls](auto member) -> std::string {
            const auto& value = controls.*member;
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>) {
                return value ? "1" : "0";
            } else if constexpr (std::is_same_v<T, int>) {
                return std::to_string(value);
            } else if constexpr (std::is_same_v<T, SpinField>) {
                // The text is returned as it stands, without parsing, so it need not be a number
                // within the field's range.
                return value.text;
            } else {
                return value;
            }
        },
        c.member);
}

std::string CheckControlValue(const ControlInfo& c, const std::string& value) {
    // Built before the checks because several branches below return it; an accepted value discards
    // it and returns an empty string.
    const std::string refused =
        Label(c) + ": " + Quoted(value) + " is not allowed; it takes " + AllowedValues(c);
    // For boxes and groups the limits are turned into characters: reset.mode with maximum 2 takes
    // '0' to '2', and refuses "3", "01" and empty text. This works only while the maximum is at
    // most 9.
    switch (c.kind) {
        case ControlKind::CheckBox:
        case ControlKind::RadioGroup:
            // One decimal digit covers every box and group; the window offers nothing else.
            if (value.size() != 1 || value[0] < '0' + c.minimum || value[0] > '0' + c.maximum)
                return refused;
            return {};
        case ControlKind::Spin: {
            // The window's spin field takes digits only, within its range. Its character
            // limit holds for typing alone: the field's arrows reach the top of the range,
            // which may take a character more (1000 in a 3-character field).
            if (value.empty() || value.size() > 10 ||
                !std::all_of(value.begin(), value.end(),
                             [](char ch) { return ch >= '0' && ch <= '9'; }))
                return refused;
            // Cannot throw: the test above leaves 1 to 10 digits, at most 9999999999, which fits
            // 64 bits. Leading zeros pass, so "0500" counts as 500 for detect.insert-ms.
            const std::int64_t v = std::stoll(value);
            if (v < c.minimum || v > c.maximum) return refused;
            return {};
        }
        case ControlKind::Number:
            break;
    }
    // As the collector reads it, without a sign: a negative value would wrap.
    const auto first = value.find_first_not_of(' ');
    // Parsed at 64 bits, wider than the largest limit in the table, which leaves the range
    // decision to the comparison with c.minimum and c.maximum below.
    const auto v = ParseInteger(value, 64);
    // Text that does not parse gets its own message, which adds the reason to the allowed values;
    // a number that parses but is signed or out of range gets the general one.
    if (!v)
        return Label(c) + ": " + Quoted(value) + " is not allowed (" + NotAnIntegerMessage(value) +
               "); it takes " + AllowedValues(c);
    // The npos test must come first, since value[first] is read right after it. Looking at the
    // first character that is not a space finds a sign behind leading spaces too, and "+5" is
    // refused although 5 may be in range.
    if (first == std::string::npos || value[first] == '-' || value[first] == '+' ||
        *v < c.minimum || *v > c.maximum)
        return refused;
    return {};
}

bool SetControl(SettingsControls& controls, const std::string& name, const std::string& value,
                std::string& error) {
    const ControlInfo* c = FindControl(name);
    if (c == nullptr) {
        error = "unknown control " + name;
        return false;
    }
    // The whole check runs before anything is written, which is what keeps the controls unchanged
    // on failure. An empty result means accepted, so success also clears any older text in error.
    error = CheckControlValue(*c, value);
    if (!error.empty()) return false;
    std::visit(
        [&controls, &value](auto member) {
            // Must be a reference: the assignments below have to reach the caller's controls, not
            // a copy.
            auto& field = controls.*member;
            using T = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<T, bool>) {
                // The check has already reduced the value to "0" or "1", so anything but "1" means
                // off.
                field = value == "1";
            } else if constexpr (std::is_same_v<T, int>) {
                // Relies on the check having let through exactly one digit: "2" for reset.mode
                // stores 2.
                field = value[0] - '0';
            } else if constexpr (std::is_same_v<T, SpinField>) {
                // Only the text changes; the limits, step and enabled flag stay. The flag is not
                // consulted either, so count.limit can be set while its field is disabled.
                field.text = value;
            } else {
                // Stored as given, with its prefix and any leading spaces; the number parsed
                // during the check is not kept.
                field = value;
            }
        },
        c->member);
    return true;
}

}  // namespace kx
