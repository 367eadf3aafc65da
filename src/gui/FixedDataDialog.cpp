/*
 * Edits the core's fixed-data choices in place: area and format are kept in the core's image
 * object, so a click on a radio button counts at once and survives Cancel. FormShow loads them
 * back at each showing. Address and data stay in their edit fields until OK hands everything to
 * WriteFixedData, whose result closes the dialog or picks the field to correct.
 */
#include "gui/FixedDataDialog.h"

#include <QButtonGroup>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>

#include "app/Core.h"
#include "ui_FixedDataDialog.h"

TConfigSNForm::TConfigSNForm(kx::Core& core, QWidget* parent)
    : QDialog(parent), core_(core), ui(std::make_unique<Ui::TConfigSNForm>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    ui->BitBtnOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    ui->BitBtnCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

    // The button ids are cast to and from FixedDataArea and FixedDataFormat, so they must match
    // the values of those enums.
    RadioGrpSNItems = new QButtonGroup(this);
    RadioGrpSNItems->addButton(ui->RadioGrpSN0, 0);
    RadioGrpSNItems->addButton(ui->RadioGrpSN1, 1);
    RadioGroupFMItems = new QButtonGroup(this);
    RadioGroupFMItems->addButton(ui->RadioGroupFM0, 0);
    RadioGroupFMItems->addButton(ui->RadioGroupFM1, 1);

    // idClicked and textEdited report only what the operator does, so setting buttons or text by
    // program does not call these slots.
    connect(RadioGrpSNItems, &QButtonGroup::idClicked, this, &TConfigSNForm::RadioGrpSNClick);
    connect(RadioGroupFMItems, &QButtonGroup::idClicked, this, &TConfigSNForm::RadioGroupFMClick);
    connect(ui->EditDataSN, &QLineEdit::textEdited, this, &TConfigSNForm::EditDataSNChange);
    connect(ui->BitBtnOK, &QPushButton::clicked, this, &TConfigSNForm::BitBtnOKClick);
    connect(ui->BitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TConfigSNForm::~TConfigSNForm() = default;

void TConfigSNForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored;
    // they must not reset the address already typed.
    if (!event->spontaneous()) FormShow();
}

void TConfigSNForm::FormShow() {
    // The radio groups show the choices the core kept from the last showing; the address
    // always starts at FlashStart.
    RadioGrpSNItems->button(static_cast<int>(core_.Image().FixedData().area))->setChecked(true);
    RadioGroupFMItems->button(static_cast<int>(core_.Image().FixedData().format))->setChecked(true);
    ui->AddrEditSN->setText(
        QString::fromStdString(core_.Image().FixedDataAddressText(kx::FixedDataArea::Main)));
    ui->EditDataSN->setFocus();
}

void TConfigSNForm::RadioGrpSNClick() {
    // The area is stored first because the address text below is made from it. That text replaces
    // whatever was typed in the address field.
    core_.Image().FixedData().area = static_cast<kx::FixedDataArea>(RadioGrpSNItems->checkedId());
    ui->AddrEditSN->setText(
        QString::fromStdString(core_.Image().FixedDataAddressText(core_.Image().FixedData().area)));
}

void TConfigSNForm::RadioGroupFMClick() {
    core_.Image().FixedData().format =
        static_cast<kx::FixedDataFormat>(RadioGroupFMItems->checkedId());
}

void TConfigSNForm::EditDataSNChange() {
    // Letters turn to upper case as they are typed; the caret stays where it was.
    const QString upper =
        QString::fromStdString(kx::UpperCaseLetters(ui->EditDataSN->text().toStdString()));
    if (upper == ui->EditDataSN->text()) return;
    // setText moves the caret to the end, so its position is read beforehand.
    const int caret = ui->EditDataSN->cursorPosition();
    const QSignalBlocker block(ui->EditDataSN);
    ui->EditDataSN->setText(upper);
    ui->EditDataSN->setCursorPosition(caret);
}

void TConfigSNForm::BitBtnOKClick() {
    // Only Written closes the dialog; the other results leave the typed text in place for another
    // try.
    switch (core_.Image().WriteFixedData(
        ui->AddrEditSN->text().toStdString(), core_.Image().FixedData().area,
        core_.Image().FixedData().format, ui->EditDataSN->text().toStdString())) {
        case kx::FixedDataResult::Written:
            accept();
            break;
        case kx::FixedDataResult::NoData:
            ui->EditDataSN->setFocus();
            break;
        case kx::FixedDataResult::BadAddress:
            ui->AddrEditSN->setFocus();
            break;
    }
}
