// The fixed-data dialog on the offscreen platform: its caption and fields, upper case as
// typed, the empty-data refusal that keeps it open, and text and hex data written through
// the core.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "../core/fakes.h"
#include "gui/FixedDataDialog.h"

namespace {

// Drives the fixed-data dialog with simulated clicks and keys and checks what reaches the core's
// image and its message host. The rig selects a chip and loads one zero byte before the form is
// shown, so OK has an image to write into. Reopening replaces the form but keeps the core, which
// lets a test tell what the core remembers from what a new form resets. Widgets are found by
// object name and belong to the form shown at that moment.
struct DialogRig : kxtest::CoreRig {
    std::unique_ptr<TConfigSNForm> form;

    DialogRig() {
        EXPECT_TRUE(core->Job().SelectChipByName("FU6812L"));
        const std::uint8_t byte = 0;
        EXPECT_TRUE(core->Image().LoadBytes(0, {&byte, 1}));
        Open();
    }
    void Open() {
        // The new form is built before the assignment destroys the old one, so widget pointers
        // taken earlier are dangling from here on and must be looked up again.
        form = std::make_unique<TConfigSNForm>(*core);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    template <class W>
    W* Find(const char* name) {
        auto* w = form->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void ClickOk() { QTest::mouseClick(Find<QPushButton>("BitBtnOK"), Qt::LeftButton); }
};

}  // namespace

TEST(ConfigSNDialog, FieldsAndUpperCase) {
    DialogRig rig;
    EXPECT_EQ(rig.form->windowTitle(), "Config S/N Constant");
    auto* address = rig.Find<QLineEdit>("AddrEditSN");
    auto* data = rig.Find<QLineEdit>("EditDataSN");
    EXPECT_EQ(address->text(), "0x00000000");
    EXPECT_EQ(address->maxLength(), 10);
    EXPECT_EQ(data->maxLength(), 255);
    EXPECT_TRUE(rig.Find<QRadioButton>("RadioGrpSN0")->isChecked());
    EXPECT_TRUE(rig.Find<QRadioButton>("RadioGroupFM0")->isChecked());

    QTest::keyClicks(data, "ab");
    EXPECT_EQ(data->text(), "AB");
}

TEST(ConfigSNDialog, EmptyDataKeepsTheDialogOpen) {
    DialogRig rig;
    rig.ClickOk();
    ASSERT_EQ(rig.host.messages.size(), 1u);
    EXPECT_EQ(rig.host.messages[0], "请输入有效的序列号数据!");
    EXPECT_TRUE(rig.form->isVisible());
    EXPECT_NE(rig.form->result(), QDialog::Accepted);
}

TEST(ConfigSNDialog, TextAndHexDataReachTheImage) {
    DialogRig rig;
    auto* address = rig.Find<QLineEdit>("AddrEditSN");
    address->setText("0x0000FFF0");
    QTest::keyClicks(rig.Find<QLineEdit>("EditDataSN"), "ab");
    rig.ClickOk();
    EXPECT_EQ(rig.form->result(), QDialog::Accepted);
    // The typed "ab" was raised to "AB", so the bytes stored are 0x41 and 0x42 and not 0x61 and
    // 0x62.
    EXPECT_EQ(rig.core->Image().Target()[0xFFF0], 0x41);
    EXPECT_EQ(rig.core->Image().Target()[0xFFF1], 0x42);

    rig.Open();
    QTest::mouseClick(rig.Find<QRadioButton>("RadioGroupFM1"), Qt::LeftButton);
    rig.Find<QLineEdit>("AddrEditSN")->setText("0x0000FFF0");
    // Read as hex, the text gives three bytes. They go to the address used before and overwrite
    // the 0x41 and 0x42 left there.
    QTest::keyClicks(rig.Find<QLineEdit>("EditDataSN"), "12 34 56");
    rig.ClickOk();
    EXPECT_EQ(rig.form->result(), QDialog::Accepted);
    EXPECT_EQ(rig.core->Image().Target()[0xFFF0], 0x12);
    EXPECT_EQ(rig.core->Image().Target()[0xFFF1], 0x34);
    EXPECT_EQ(rig.core->Image().Target()[0xFFF2], 0x56);
    EXPECT_TRUE(rig.core->Image().MainGrid().visible);
}

TEST(ConfigSNDialog, AreaChoiceSetsTheAddressAndIsKept) {
    DialogRig rig;
    kx::ChipSelection chip = kxtest::SelectionOf(rig.core->Job().Settings());
    // A start address unlike the flash's 0 makes it visible which area filled the address field.
    chip.eepStart = 0x8000;
    rig.core->Job().ConfirmChip(chip);
    QTest::mouseClick(rig.Find<QRadioButton>("RadioGrpSN1"), Qt::LeftButton);
    EXPECT_EQ(rig.Find<QLineEdit>("AddrEditSN")->text(), "0x00008000");
    rig.form->reject();
    rig.Open();
    EXPECT_TRUE(rig.Find<QRadioButton>("RadioGrpSN1")->isChecked());
    EXPECT_EQ(rig.Find<QLineEdit>("AddrEditSN")->text(), "0x00000000") << "FlashStart on showing";
}
