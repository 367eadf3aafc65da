/*
 * Shows the operator settings as editable fields and builds a new settings object from them on
 * request. The constructor fills the fields and ties OK and Cancel to accept and reject. Settings
 * reads the widgets however the dialog was closed, so a caller has to check the result of exec
 * first.
 */
#include "gui/ProductionDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

namespace {

QLineEdit* Edit(const QString& name, const std::string& text, QWidget* parent) {
    auto* edit = new QLineEdit(QString::fromStdString(text), parent);
    edit->setObjectName(name);
    edit->setMaxLength(200);
    return edit;
}

}  // namespace

ProductionDialog::ProductionDialog(const kx::OperatorSettings& settings, const QString& hostName,
                                   QWidget* parent)
    : QDialog(parent),
      station_(Edit(QStringLiteral("StationEdit"), settings.station.value_or(""), this)),
      lot_(Edit(QStringLiteral("LotEdit"), settings.lot, this)),
      operator_(Edit(QStringLiteral("OperatorEdit"), settings.operatorName, this)),
      alarmNg_(new QSpinBox(this)) {
    setWindowTitle(QStringLiteral("Production"));
    station_->setPlaceholderText(hostName);
    alarmNg_->setObjectName(QStringLiteral("AlarmNgSpin"));
    // The range has to come before the value: a new spin box ends at 99 and would clamp a stored
    // 500.
    alarmNg_->setRange(0, 1000000);
    alarmNg_->setValue(settings.alarmNg);
    // Shown in place of the minimum, 0; value() still gives 0.
    alarmNg_->setSpecialValueText(QStringLiteral("off"));
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Station:"), station_);
    form->addRow(QStringLiteral("Lot:"), lot_);
    form->addRow(QStringLiteral("Operator:"), operator_);
    form->addRow(QStringLiteral("Alarm after NG in a row:"), alarmNg_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

kx::OperatorSettings ProductionDialog::Settings() const {
    kx::OperatorSettings settings;
    const std::string station = station_->text().trimmed().toStdString();
    // Blanks alone trim to nothing and leave station unassigned, so the placeholder host name is
    // not stored as if it had been typed.
    if (!station.empty()) settings.station = station;
    settings.lot = lot_->text().trimmed().toStdString();
    settings.operatorName = operator_->text().trimmed().toStdString();
    settings.alarmNg = alarmNg_->value();
    return settings;
}
