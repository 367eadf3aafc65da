// The chip selection dialog TChipSelectForm: the series list, the chip list of the series,
// the flash size of the highlighted chip and the chosen name. It works on the selection the
// core keeps between showings; the core confirms the chip when the dialog closes with OK.
#pragma once

#include <QDialog>
#include <memory>

#include "job/ChipCatalogue.h"

namespace Ui {
class TChipSelectForm;
}

class TChipSelectForm : public QDialog {
    Q_OBJECT
  public:
    explicit TChipSelectForm(QWidget* parent = nullptr);
    ~TChipSelectForm() override;

    // Shows the dialog modally on selection; true when it was closed with OK. The selection
    // follows the operator's clicks whichever button closed the dialog.
    bool Run(kx::ChipSelection& selection);

  public slots:
    void FormShow();
    void ListBoxSeriesClick();
    void ListBoxChipsClick();
    void BitBtnOKClick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void FillChipList();

    std::unique_ptr<Ui::TChipSelectForm> ui;
    kx::ChipSelection own_;
    kx::ChipSelection* selection_ = &own_;
};
