/*
 * Asks for an address and a count and returns both as text, unchecked. TSpinEdit keeps the count's
 * text in typed_ beside the box's number: SetText seeds it, the user's edits and the arrows update
 * it, and Ask returns it after OK.
 */
#include "gui/ReadAddressDialog.h"

#include <QLineEdit>
#include <QStyle>

#include "ui_ReadAddressDialog.h"

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // textEdited reports the user's edits but not texts set by the program, which is why SetText
    // and stepBy store typed_ themselves.
    connect(lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { typed_ = text; });
}

void TSpinEdit::SetText(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok) setValue(value);
    typed_ = text;
}

void TSpinEdit::SetMaxLength(int characters) { lineEdit()->setMaxLength(characters); }

// Plain QSpinBox refuses a number above its maximum outright. With a range of 1 to 100, 250 is
// Intermediate here, so the keystroke stands; a digit string too long for 64 bits is Invalid.
QValidator::State TSpinEdit::validate(QString& text, int& pos) const {
    // Digits only; a number outside the range may stand while it is being typed.
    if (text.isEmpty()) return QValidator::Intermediate;
    for (const QChar c : text) {
        if (!c.isDigit()) return QSpinBox::validate(text, pos);
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok) return QValidator::Invalid;
    return value >= minimum() && value <= maximum() ? QValidator::Acceptable
                                                    : QValidator::Intermediate;
}

void TSpinEdit::stepBy(int steps) {
    QSpinBox::stepBy(steps);
    typed_ = cleanText();
}

TSetAddressForm::TSetAddressForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TSetAddressForm>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    ui->SpinEditRD->SetMaxLength(4);
    ui->BitBtnOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    connect(ui->BitBtnOK, &QPushButton::clicked, this, &QDialog::accept);
}

TSetAddressForm::~TSetAddressForm() = default;

std::optional<std::pair<QString, QString>> TSetAddressForm::Ask(const QString& addressText,
                                                                const QString& countText) {
    ui->EditAddr->setText(addressText);
    ui->SpinEditRD->SetText(countText);
    ui->EditAddr->setFocus();
    if (exec() != QDialog::Accepted) return std::nullopt;
    return std::pair{ui->EditAddr->text(), ui->SpinEditRD->Text()};
}
