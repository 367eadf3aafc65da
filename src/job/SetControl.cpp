// Setting a settings control by its name: kxcli's --set, the window's controls as data.
#include <array>
#include <string_view>
#include <variant>

#include "job/SettingsControls.h"

namespace kx {

namespace {

struct CheckBox {
    bool SettingsControls::*member;
};
struct RadioGroup {
    int SettingsControls::*member;
    int items;
};
struct Spin {
    SpinField SettingsControls::*member;
};
struct TextField {
    std::string SettingsControls::*member;
};

struct ControlEntry {
    std::string_view name;
    std::variant<CheckBox, RadioGroup, Spin, TextField> control;
};

// The controls a script may set, with their kinds; radio groups with their item counts.
const std::array<ControlEntry, 22> kControls{{
    {"ChkBoxBlkEr", CheckBox{&SettingsControls::ChkBoxBlkEr}},
    {"RadioGpVolt", RadioGroup{&SettingsControls::RadioGpVolt, 2}},
    {"RadioGroupBitF", RadioGroup{&SettingsControls::RadioGroupBitF, 2}},
    {"ChkBoxFICE", CheckBox{&SettingsControls::ChkBoxFICE}},
    {"CheckBoxCtrl", CheckBox{&SettingsControls::CheckBoxCtrl}},
    {"SpinEditNum", Spin{&SettingsControls::SpinEditNum}},
    {"ChkBoxAuto", CheckBox{&SettingsControls::ChkBoxAuto}},
    {"SpinEditIn", Spin{&SettingsControls::SpinEditIn}},
    {"SpinEditOut", Spin{&SettingsControls::SpinEditOut}},
    {"ChkBoxRunSHT", CheckBox{&SettingsControls::ChkBoxRunSHT}},
    {"SpinEditRTM", Spin{&SettingsControls::SpinEditRTM}},
    {"ChkBoxVDD", CheckBox{&SettingsControls::ChkBoxVDD}},
    {"CheckBoxRun", CheckBox{&SettingsControls::CheckBoxRun}},
    {"SpinEditVddTim", Spin{&SettingsControls::SpinEditVddTim}},
    {"SpinEditPwDnTim", Spin{&SettingsControls::SpinEditPwDnTim}},
    {"RadioGrpRST", RadioGroup{&SettingsControls::RadioGrpRST, 3}},
    {"CheckBoxSN", CheckBox{&SettingsControls::CheckBoxSN}},
    {"SNOrderChk", CheckBox{&SettingsControls::SNOrderChk}},
    {"ChkBoxSNDP", CheckBox{&SettingsControls::ChkBoxSNDP}},
    {"GainEdit", TextField{&SettingsControls::GainEdit}},
    {"SNEdit1", TextField{&SettingsControls::SNEdit1}},
    {"AddrEdit", TextField{&SettingsControls::AddrEdit}},
}};

}  // namespace

bool SetControl(SettingsControls& controls, const std::string& name, const std::string& value,
                std::string& error) {
    const ControlEntry* entry = nullptr;
    for (const ControlEntry& e : kControls)
        if (e.name == name) entry = &e;
    if (entry == nullptr) {
        error = "unknown control " + name;
        return false;
    }
    if (const auto* box = std::get_if<CheckBox>(&entry->control)) {
        if (value != "0" && value != "1") {
            error = name + " is a check box: 0 or 1, not \"" + value + "\"";
            return false;
        }
        controls.*(box->member) = value == "1";
        return true;
    }
    if (const auto* group = std::get_if<RadioGroup>(&entry->control)) {
        // One decimal digit covers every group; the window offers nothing else.
        if (value.size() != 1 || value[0] < '0' || value[0] >= '0' + group->items) {
            error = name + " is a radio group: an item index 0 ... " +
                    std::to_string(group->items - 1) + ", not \"" + value + "\"";
            return false;
        }
        controls.*(group->member) = value[0] - '0';
        return true;
    }
    if (const auto* spin = std::get_if<Spin>(&entry->control)) {
        SpinField& field = controls.*(spin->member);
        // The window takes no more characters than the field's length; what is typed within
        // it is kept as text and read by the collector (a text that is no number reads as
        // the field's minimum).
        if (field.maxLength > 0 && value.size() > static_cast<std::size_t>(field.maxLength)) {
            error = name + " takes at most " + std::to_string(field.maxLength) +
                    " characters, not \"" + value + "\"";
            return false;
        }
        field.text = value;
        return true;
    }
    controls.*(std::get<TextField>(entry->control).member) = value;
    return true;
}

}  // namespace kx
