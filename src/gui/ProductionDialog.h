// "Production": where, which lot and who (every record line names them), and after how many
// NG chips in a row a channel's socket raises its alarm (0: never).
#pragma once

#include <QDialog>

#include "channels/SettingsFile.h"

class QLineEdit;
class QSpinBox;

class ProductionDialog : public QDialog {
  public:
    // hostName is shown as the station's placeholder: an empty station means the host name.
    ProductionDialog(const kx::OperatorSettings& settings, const QString& hostName,
                     QWidget* parent = nullptr);
    kx::OperatorSettings Settings() const;

  private:
    QLineEdit* station_;
    QLineEdit* lot_;
    QLineEdit* operator_;
    QSpinBox* alarmNg_;
};
