// The settings pages' fields as the control table describes them: a spin field's range and
// typing limit, a number field's typing limit and the values it takes. kxcli's --set checks
// its values against the same table, so the window and kxcli take the same values.
#pragma once

#include <QSpinBox>
#include <QValidator>

namespace kx {
struct ControlInfo;
}

// A spin field whose typing limit cuts nothing the arrows show: the operator types at most so
// many characters, while the arrows reach the top of the range even where it takes one more
// (1000 in a field of three characters). A line edit's own limit would cut that text.
class TLimitedSpinEdit : public QSpinBox {
    Q_OBJECT
  public:
    explicit TLimitedSpinEdit(QWidget* parent = nullptr) : QSpinBox(parent) {}
    void SetTypingLimit(int characters) { typingLimit_ = characters; }
    int TypingLimit() const { return typingLimit_; }

  protected:
    QValidator::State validate(QString& text, int& pos) const override;

  private:
    int typingLimit_ = 0;  // 0: none
};

// A number field's validator: the text as the collector reads it (decimal, or hexadecimal
// behind "0x", "$" ...), within the range of the JobSettings field it feeds. A text on the way
// to such a number (empty, "0x") may stand while it is typed; the collector refuses it if it
// is left so.
class ControlValueValidator : public QValidator {
    Q_OBJECT
  public:
    ControlValueValidator(const kx::ControlInfo& control, QObject* parent);
    State validate(QString& text, int& pos) const override;

  private:
    const kx::ControlInfo& control_;
};

// Gives every field of window named in the control table its range, typing limit and
// validator from the table.
void ApplyControlRanges(QWidget& window);
