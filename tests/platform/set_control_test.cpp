// SetControl: the settings controls set by name, as kxcli's --set does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>

#include "job/SettingsControls.h"

namespace kx {
namespace {

// Runs a table of name and value pairs through SetControl, giving each row its own freshly
// constructed SettingsControls. The row's accepted flag says which result SetControl must return.
// On true, the row's predicate inspects the controls; on false, the test checks the error text and
// compares the controls listed in ControlTable with those of an untouched SettingsControls. Rows
// share no state, so they can be added or reordered freely, though the generated test names carry
// the row's index.
struct SetCase {
    const char* name;
    const char* value;
    // Rows with false here pass an empty holds. A row with true needs a real predicate, because
    // calling an empty std::function throws std::bad_function_call.
    bool accepted;
    // What the controls must show afterwards (only for accepted values).
    std::function<bool(const SettingsControls&)> holds;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of SetCase.
// Without it a failing row would be printed as raw bytes instead of, say, ChkBoxAuto=2.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name << "=" << c.value; }

class SetControlCase : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetControlCase, SetsOrRefusesWithoutTouchingTheControls) {
    SettingsControls controls;
    std::string error;
    const bool ok = SetControl(controls, GetParam().name, GetParam().value, error);
    // Not an ASSERT, so the checks below still run after a mismatch. The streamed error shows why
    // a value that should have been accepted was refused.
    EXPECT_EQ(ok, GetParam().accepted) << error;
    // Branches on what SetControl returned, not on what the row expected.
    if (ok) {
        EXPECT_TRUE(GetParam().holds(controls));
        return;
    }
    EXPECT_FALSE(error.empty());
    // A name that FindControl does not know, for which it returns null, only has to produce some
    // error text. For a known one the message is searched for the name held in the ControlInfo,
    // not for the spelling the row passed.
    if (const ControlInfo* control = FindControl(GetParam().name)) {
        // The refusal names the control, the value and what the control takes.
        EXPECT_NE(error.find(control->name), std::string::npos) << error;
        // The quotes matter for the rows with an empty value: searching for an empty string
        // succeeds in any text, while searching for two adjacent quotes does not. They also keep a
        // short value such as 2 from matching a digit elsewhere in the message.
        EXPECT_NE(error.find(std::string("\"") + GetParam().value + "\""), std::string::npos)
            << error;
        EXPECT_NE(error.find(AllowedValues(*control)), std::string::npos) << error;
    }
    // A refused value leaves every control at its start state.
    const SettingsControls fresh;
    // Going through the table means a control added there is compared without a change here.
    for (const ControlInfo& control : ControlTable())
        EXPECT_EQ(ControlValue(controls, control), ControlValue(fresh, control)) << control.name;
}

// The text predicates compare the exact string, so an accepted value must be kept as typed: 0xFFFF
// and 65535 are the same number for GainEdit, yet each has to read back in its own notation. One
// above it is likewise refused in both, as 0x10000 and 65536. The value 5OO is spelled with two
// letters O, not zeros.
INSTANTIATE_TEST_SUITE_P(
    Controls, SetControlCase,
    ::testing::Values(
        SetCase{"ChkBoxAuto", "0", true, [](auto& c) { return !c.ChkBoxAuto; }},
        SetCase{"ChkBoxBlkEr", "1", true, [](auto& c) { return c.ChkBoxBlkEr; }},
        SetCase{"ChkBoxAuto", "2", false, {}}, SetCase{"ChkBoxAuto", "", false, {}},
        SetCase{"ChkBoxAuto", "true", false, {}},
        SetCase{"RadioGrpRST", "2", true, [](auto& c) { return c.RadioGrpRST == 2; }},
        SetCase{"RadioGrpRST", "3", false, {}},
        SetCase{"RadioGpVolt", "0", true, [](auto& c) { return c.RadioGpVolt == 0; }},
        SetCase{"RadioGpVolt", "2", false, {}}, SetCase{"RadioGroupBitF", "-1", false, {}},
        SetCase{"SpinEditPwDnTim", "990", true,
                [](auto& c) { return c.SpinEditPwDnTim.text == "990"; }},
        // The top of the range, as the field's arrows reach it, even where it takes a
        // character more than the field takes when typed; a text that is no number is
        // refused, not read as the field's minimum.
        SetCase{"SpinEditPwDnTim", "1000", true,
                [](auto& c) { return c.SpinEditPwDnTim.text == "1000"; }},
        SetCase{"SpinEditPwDnTim", "1001", false, {}}, SetCase{"SpinEditIn", "abc", false, {}},
        SetCase{"SpinEditNum", "12345678", true,
                [](auto& c) { return c.SpinEditNum.text == "12345678"; }},
        SetCase{"SpinEditNum", "999999999", true,
                [](auto& c) { return c.SpinEditNum.text == "999999999"; }},
        SetCase{"SpinEditNum", "1000000000", false, {}}, SetCase{"GainEdit", "abc", false, {}},
        SetCase{"AddrEdit", "0x3FF0", true, [](auto& c) { return c.AddrEdit == "0x3FF0"; }},
        SetCase{"ChkBoxPCSN", "1", false, {}}, SetCase{"MCUNameEdit", "FU6812L", false, {}},
        SetCase{"NoSuchBox", "1", false, {}},
        // The window's ranges, both ends and one past each.
        SetCase{"SpinEditIn", "5OO", false, {}}, SetCase{"SpinEditIn", "299", false, {}},
        SetCase{"SpinEditIn", "300", true, [](auto& c) { return c.SpinEditIn.text == "300"; }},
        SetCase{"SpinEditIn", "1500", true, [](auto& c) { return c.SpinEditIn.text == "1500"; }},
        SetCase{"SpinEditIn", "1501", false, {}}, SetCase{"SpinEditIn", " 500", false, {}},
        SetCase{"SpinEditOut", "299", false, {}}, SetCase{"SpinEditOut", "2001", false, {}},
        SetCase{"SpinEditOut", "2000", true, [](auto& c) { return c.SpinEditOut.text == "2000"; }},
        SetCase{"SpinEditRTM", "99", false, {}}, SetCase{"SpinEditRTM", "2001", false, {}},
        SetCase{"SpinEditRTM", "100", true, [](auto& c) { return c.SpinEditRTM.text == "100"; }},
        SetCase{"SpinEditVddTim", "9", false, {}}, SetCase{"SpinEditVddTim", "2001", false, {}},
        SetCase{"SpinEditVddTim", "2000", true,
                [](auto& c) { return c.SpinEditVddTim.text == "2000"; }},
        SetCase{"SpinEditPwDnTim", "9", false, {}},
        SetCase{"SpinEditPwDnTim", "10", true,
                [](auto& c) { return c.SpinEditPwDnTim.text == "10"; }},
        SetCase{"SpinEditNum", "-5", false, {}}, SetCase{"SpinEditNum", "+5", false, {}},
        SetCase{"SpinEditNum", "0", true, [](auto& c) { return c.SpinEditNum.text == "0"; }},
        SetCase{"GainEdit", "0x10000", false, {}}, SetCase{"GainEdit", "65536", false, {}},
        SetCase{"GainEdit", "-1", false, {}},
        SetCase{"GainEdit", "0xFFFF", true, [](auto& c) { return c.GainEdit == "0xFFFF"; }},
        SetCase{"GainEdit", "65535", true, [](auto& c) { return c.GainEdit == "65535"; }},
        SetCase{"SNEdit1", "0x100000000", false, {}}, SetCase{"SNEdit1", "-2", false, {}},
        SetCase{"SNEdit1", "4294967295", true, [](auto& c) { return c.SNEdit1 == "4294967295"; }},
        SetCase{"AddrEdit", "0x1FFFFFFFF", false, {}}, SetCase{"AddrEdit", "", false, {}},
        SetCase{"AddrEdit", "$FFFFFFFF", true, [](auto& c) { return c.AddrEdit == "$FFFFFFFF"; }},
        // Aliases name the same controls.
        SetCase{"serial.step", "2", true, [](auto& c) { return c.GainEdit == "2"; }},
        SetCase{"count.limit", "500", true, [](auto& c) { return c.SpinEditNum.text == "500"; }},
        SetCase{"count.limited", "1", true, [](auto& c) { return c.CheckBoxCtrl; }},
        SetCase{"detect.insert-ms", "299", false, {}},
        SetCase{"reset.mode", "2", true, [](auto& c) { return c.RadioGrpRST == 2; }},
        SetCase{"serial.Step", "2", false, {}}),
    [](const ::testing::TestParamInfo<SetCase>& test) {
        // gtest requires unique names within a suite and many rows share a control, so the row's
        // index is appended: the first row becomes ChkBoxAuto_0.
        std::string name = std::string(test.param.name) + "_" + std::to_string(test.index);
        // gtest accepts only letters, digits and underscores in a parameter name, so the dots and
        // hyphens of the aliases are replaced: detect.insert-ms starts as detect_insert_ms. The
        // cast is needed because isalnum is undefined for negative char values.
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

}  // namespace
}  // namespace kx
