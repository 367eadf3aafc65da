/*
 * Carries the limits of the control table over to a window's widgets. ApplyControlRanges finds
 * them by object name, so it has to run once the window's fields exist. The validators then judge
 * the text as it is typed.
 */
#include "gui/SettingsFields.h"

#include <QLineEdit>
#include <QString>
#include <string>

#include "job/SettingsControls.h"

// With a limit of 3 and 1000 reached by the arrows, "1000" equals the value's own text and passes;
// a fourth digit typed after 123 differs from it and is refused.
QValidator::State TLimitedSpinEdit::validate(QString& text, int& pos) const {
    // What the field already shows (the arrows' top value) stands; typing stops at the limit.
    if (typingLimit_ > 0 && text.size() > typingLimit_ && text != textFromValue(value()))
        return QValidator::Invalid;
    return QSpinBox::validate(text, pos);
}

// Keeps a reference, not a copy, so control must outlive the validator.
ControlValueValidator::ControlValueValidator(const kx::ControlInfo& control, QObject* parent)
    : QValidator(parent), control_(control) {}

QValidator::State ControlValueValidator::validate(QString& text, int& /*pos*/) const {
    const std::string value = text.toStdString();
    if (kx::CheckControlValue(control_, value).empty()) return Acceptable;
    const QString start = text.trimmed();
    // Without these, "0x1F" could not be typed, since "0x" is no number yet.
    for (const char* prefix : {"", "0x", "0X", "x", "X", "$"})
        if (start == QLatin1String(prefix)) return Intermediate;
    return Invalid;
}

void ApplyControlRanges(QWidget& window) {
    for (const kx::ControlInfo& control : kx::ControlTable()) {
        const QString name =
            QString::fromUtf8(control.name.data(), static_cast<qsizetype>(control.name.size()));
        if (control.kind == kx::ControlKind::Spin) {
            if (auto* spin = window.findChild<TLimitedSpinEdit*>(name)) {
                spin->setRange(static_cast<int>(control.minimum),
                               static_cast<int>(control.maximum));
                spin->SetTypingLimit(control.maxLength);
            }
        } else if (control.kind == kx::ControlKind::Number) {
            if (auto* edit = window.findChild<QLineEdit*>(name)) {
                edit->setMaxLength(control.maxLength > 0 ? control.maxLength : 32767);
                // setValidator takes no ownership, so the edit is made the parent and deletes it.
                edit->setValidator(new ControlValueValidator(control, edit));
            }
        }
    }
}
