/*
 * Asks for one line of text in a small modal dialog and hands it back as it stands, without
 * checking that it is a number.
 */
#include "gui/OffsetDialog.h"

#include <QStyle>

#include "ui_OffsetDialog.h"

TFormOfsAddr::TFormOfsAddr(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TFormOfsAddr>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    ui->BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    connect(ui->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}

TFormOfsAddr::~TFormOfsAddr() = default;

std::optional<QString> TFormOfsAddr::Ask(const QString& initialText) {
    ui->EditOfsAddr->setText(initialText);
    ui->EditOfsAddr->selectAll();
    ui->EditOfsAddr->setFocus();
    // Esc and the close box end here too, so an empty text confirmed with OK stays distinct from
    // no answer.
    if (exec() != QDialog::Accepted) return std::nullopt;
    return ui->EditOfsAddr->text();
}
