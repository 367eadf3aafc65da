// The file-offset dialog TFormOfsAddr: where in the target image a binary file goes.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>

namespace Ui {
class TFormOfsAddr;
}

class TFormOfsAddr : public QDialog {
    Q_OBJECT
  public:
    explicit TFormOfsAddr(QWidget* parent = nullptr);
    ~TFormOfsAddr() override;

    // Shows the dialog modally on initialText; the offset text when it was closed with OK.
    std::optional<QString> Ask(const QString& initialText);

  private:
    std::unique_ptr<Ui::TFormOfsAddr> ui;
};
