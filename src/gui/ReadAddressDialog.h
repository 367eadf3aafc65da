// The read-address dialog TSetAddressForm: start address and byte count of the read-address
// command.
#pragma once

#include <QDialog>
#include <QSpinBox>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace Ui {
class TSetAddressForm;
}

// A spin field that reads as its text as typed: a number above the maximum that the operator
// typed counts as typed until the field corrects it; the arrows stay within the range.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
  public:
    explicit TSpinEdit(QWidget* parent = nullptr);
    void SetText(const QString& text);
    QString Text() const { return typed_; }
    void SetMaxLength(int characters);

  protected:
    QValidator::State validate(QString& text, int& pos) const override;
    void stepBy(int steps) override;

  private:
    QString typed_;
};

class TSetAddressForm : public QDialog {
    Q_OBJECT
  public:
    explicit TSetAddressForm(QWidget* parent = nullptr);
    ~TSetAddressForm() override;

    // Shows the dialog modally; the address and count texts when it was closed with OK.
    std::optional<std::pair<QString, QString>> Ask(const QString& addressText,
                                                   const QString& countText);

  private:
    std::unique_ptr<Ui::TSetAddressForm> ui;
};
