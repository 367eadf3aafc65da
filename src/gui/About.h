// The About dialog TAboutForm: program name, version and a picture of a programmer chip.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <memory>

namespace Ui {
class TAboutForm;
}

class TAboutForm : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutForm(QWidget* parent = nullptr);
    ~TAboutForm() override;

    // The program's picture: a chip in a programming socket, drawn at 64 × 64 pixels.
    static QPixmap ProgramPicture();

  private:
    std::unique_ptr<Ui::TAboutForm> ui;
};
