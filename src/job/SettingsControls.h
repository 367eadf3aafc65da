// The settings controls of the main window as data. The window shows and edits these; kxcli
// sets them from its --set options; the collector reads them into JobSettings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kx {

// A spin field keeps its text as typed; the collector reads it as a number, or as the
// field's minimum when it is not one.
struct SpinField {
    std::string text;
    std::int64_t minimum;
    std::int64_t maximum;
    std::int64_t step;
    int maxLength;  // 0: no limit
    bool enabled = true;
};

struct SettingsControls {
    // group "芯片设置"
    bool ChkBoxBlkEr = false;  // "非空报错退出"
    int RadioGpVolt = 1;       // "3.3V", "5.0V"
    bool RadioGpVoltEnabled = false;
    int RadioGroupBitF = 1;   // "Slow FICE CLK", "Fast FICE CLK"
    bool ChkBoxFICE = false;  // "FICE复用模式", hidden
    // page "数量设置和芯片检测"
    bool CheckBoxCtrl = false;  // "限制烧写总数"
    SpinField SpinEditNum{"0", 0, 999999999, 100, 8, false};
    bool ChkBoxAuto = true;  // "自动芯片检测"
    SpinField SpinEditIn{"500", 300, 1500, 10, 0};
    SpinField SpinEditOut{"500", 300, 2000, 10, 0};
    bool ChkBoxRunSHT = false;  // "Run and then Shut", hidden
    SpinField SpinEditRTM{"500", 100, 2000, 10, 0};
    // page "信号输出控制"
    bool ChkBoxVDD = true;     // "编程完成后关闭电源输出"
    bool CheckBoxRun = false;  // "编程完成后启动芯片"
    SpinField SpinEditVddTim{"100", 10, 2000, 10, 4};
    SpinField SpinEditPwDnTim{"100", 10, 1000, 10, 3};
    int RadioGrpRST = 0;  // "输出常低电平", "关闭输出(高阻)", "输出复位后关闭"
    // page "序列号设置"
    bool CheckBoxSN = false;  // "添加序列号功能"
    std::string SNEdit1 = "0x00000000";
    std::string GainEdit = "0x01";
    std::string AddrEdit = "0x0000FFF0";
    bool SNOrderChk = false;           // "大端模式(Big Endian)"
    bool ChkBoxPCSN = false;           // "允许联机序列号"
    bool ChkBoxSNDP = false;           // "序列号十进制显示"
    bool SerialFieldsEnabled = false;  // SNEdit1, GainEdit, AddrEdit, SNOrderChk, ChkBoxPCSN
    // chip name box and the hidden product name (the loaded object file's name)
    std::string MCUNameEdit = "请选择目标MCU的型号...";
    std::string ProductEdit;
};

// The settings controls a script may set, as data: the one table that setting a control by
// name, its checks, its alias, kxcli's settings listing and the documentation follow.
enum class ControlKind : std::uint8_t {
    CheckBox,    // 0 or 1
    RadioGroup,  // an item index, minimum … maximum
    Spin,        // a decimal integer minimum … maximum
    Number,      // an integer as the collector reads it (decimal, or hex behind "0x", "$" …),
                 // minimum … maximum: the JobSettings field it feeds takes no other value
};

struct ControlInfo {
    std::string_view name;   // the window's control
    std::string_view alias;  // a descriptive name for scripts
    ControlKind kind;
    std::variant<bool SettingsControls::*, int SettingsControls::*, SpinField SettingsControls::*,
                 std::string SettingsControls::*>
        member;
    std::int64_t minimum;
    std::int64_t maximum;
    int maxLength;             // Spin, Number: the most characters the window's field takes
                               // when typed (the arrows and a project may fill it further);
                               // 0 for no limit
    std::string_view items;    // RadioGroup: what each index means
    std::string_view meaning;  // in English
    std::string_view feeds;    // the JobSettings field (and bits) it is collected into
};

// The table, in the window's order of the settings pages.
std::span<const ControlInfo> ControlTable();

// The entry of a control by its name or its alias; nullptr for neither.
const ControlInfo* FindControl(std::string_view nameOrAlias);

// What the control takes, for messages and listings: "0 or 1", "an integer 300 … 1500" …
std::string AllowedValues(const ControlInfo& control);

// The control's value as --set would give it (check boxes and radio groups as digits).
std::string ControlValue(const SettingsControls& controls, const ControlInfo& control);

// Empty when value is one the control takes, else why not: the control, the value and what
// is allowed. Nothing is cut or clamped: a value outside the range is refused.
std::string CheckControlValue(const ControlInfo& control, const std::string& value);

// Sets one settings control by its name or alias, as an operator could set it on the window,
// after CheckControlValue. False for an unknown control or a value the control does not
// take; error then says why and the controls are unchanged. The enabling rules are not run
// here: the caller runs them once all controls are set.
bool SetControl(SettingsControls& controls, const std::string& name, const std::string& value,
                std::string& error);

}  // namespace kx
