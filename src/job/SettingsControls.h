// The settings controls of the main window as data. The window shows and edits these; kxcli
// sets them from its --set options; the collector reads them into JobSettings.
#pragma once

#include <cstdint>
#include <string>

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

// Sets one settings control by its name, as an operator could set it on the window: a check
// box takes "0" or "1", a radio group the index of one of its items, a field its text (a spin
// field at most its maximum length). False for an unknown control or a value the control
// cannot take; error then says why and the controls are unchanged. The enabling rules are
// not run here: the caller runs them once all controls are set.
bool SetControl(SettingsControls& controls, const std::string& name, const std::string& value,
                std::string& error);

}  // namespace kx
