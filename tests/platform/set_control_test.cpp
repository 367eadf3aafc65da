// SetControl: the settings controls set by name, as kxcli's --set does.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "job/SettingsControls.h"

namespace kx {
namespace {

struct SetCase {
    const char* name;
    const char* value;
    bool accepted;
    // What the controls must show afterwards (only for accepted values).
    std::function<bool(const SettingsControls&)> holds;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name << "=" << c.value; }

class SetControlCase : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetControlCase, SetsOrRefusesWithoutTouchingTheControls) {
    SettingsControls controls;
    std::string error;
    const bool ok = SetControl(controls, GetParam().name, GetParam().value, error);
    EXPECT_EQ(ok, GetParam().accepted) << error;
    if (ok) {
        EXPECT_TRUE(GetParam().holds(controls));
    } else {
        EXPECT_FALSE(error.empty());
        // A refused value leaves every control at its start state.
        const SettingsControls fresh;
        EXPECT_EQ(controls.ChkBoxAuto, fresh.ChkBoxAuto);
        EXPECT_EQ(controls.RadioGrpRST, fresh.RadioGrpRST);
        EXPECT_EQ(controls.SpinEditPwDnTim.text, fresh.SpinEditPwDnTim.text);
    }
}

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
        // At most three characters fit the field; a text that is no number is kept as
        // typed (the collector reads it as the minimum).
        SetCase{"SpinEditPwDnTim", "1000", false, {}},
        SetCase{"SpinEditIn", "abc", true, [](auto& c) { return c.SpinEditIn.text == "abc"; }},
        SetCase{"SpinEditNum", "12345678", true,
                [](auto& c) { return c.SpinEditNum.text == "12345678"; }},
        SetCase{"SpinEditNum", "123456789", false, {}},
        SetCase{"GainEdit", "abc", true, [](auto& c) { return c.GainEdit == "abc"; }},
        SetCase{"AddrEdit", "0x3FF0", true, [](auto& c) { return c.AddrEdit == "0x3FF0"; }},
        SetCase{"ChkBoxPCSN", "1", false, {}}, SetCase{"MCUNameEdit", "FU6812L", false, {}},
        SetCase{"NoSuchBox", "1", false, {}}),
    [](const ::testing::TestParamInfo<SetCase>& test) {
        return std::string(test.param.name) + "_" + std::to_string(test.index);
    });

}  // namespace
}  // namespace kx
