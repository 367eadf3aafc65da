// The fixed-data dialog TConfigSNForm ("Config S/N Constant"): an address, the area it lies
// in, the data format and the data. OK writes the data into the target image through the
// core; the dialog stays open while the data field is empty or the address is no number.
#pragma once

#include <QDialog>
#include <memory>

class QButtonGroup;

namespace kx {
class Core;
}

namespace Ui {
class TConfigSNForm;
}

class TConfigSNForm : public QDialog {
    Q_OBJECT
  public:
    explicit TConfigSNForm(kx::Core& core, QWidget* parent = nullptr);
    ~TConfigSNForm() override;

  public slots:
    void FormShow();
    void RadioGrpSNClick();
    void RadioGroupFMClick();
    void EditDataSNChange();
    void BitBtnOKClick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    kx::Core& core_;
    std::unique_ptr<Ui::TConfigSNForm> ui;
    QButtonGroup* RadioGrpSNItems = nullptr;
    QButtonGroup* RadioGroupFMItems = nullptr;
};
