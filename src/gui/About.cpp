/*
 * Builds the dialog from its form at a fixed size and paints its picture in code, so no image file
 * is needed. ProgramPicture uses no state of the dialog and can be called without one; the
 * constructor shows its result in ProgramIcon. Later shapes cover earlier ones, so the drawing
 * order matters.
 */
#include "gui/About.h"

#include <QPainter>
#include <QPainterPath>

#include "ui_About.h"

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TAboutForm>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());
    ui->ProgramIcon->setPixmap(ProgramPicture());
}

// Defined here because unique_ptr needs the complete Ui type, which the header only declares.
TAboutForm::~TAboutForm() = default;

QPixmap TAboutForm::ProgramPicture() {
    QPixmap picture(64, 64);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);

    // Socket: a light frame with a lever on the left.
    p.setPen(QPen(QColor(90, 90, 90), 1.5));
    p.setBrush(QColor(225, 225, 215));
    p.drawRoundedRect(QRectF(4, 8, 56, 48), 4, 4);
    p.setBrush(QColor(160, 160, 150));
    p.drawRect(QRectF(6, 12, 4, 40));

    // Chip: dark body with eight pins on each side.
    p.setPen(QPen(QColor(170, 170, 170), 1));
    p.setBrush(QColor(200, 200, 200));
    for (int i = 0; i < 8; ++i) {
        const qreal y = 15 + i * 4.5;
        // The pins reach x 21 on the left and start at 47 on the right; the body, drawn later from
        // 20 to 48, covers their inner ends.
        p.drawRect(QRectF(15, y, 6, 2));
        p.drawRect(QRectF(47, y, 6, 2));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 48));
    p.drawRoundedRect(QRectF(20, 12, 28, 40), 2, 2);
    p.setBrush(QColor(90, 90, 100));
    p.drawEllipse(QPointF(25, 17), 2, 2);

    // A blue lightning mark: the chip is being written.
    QPainterPath bolt;
    bolt.moveTo(37, 18);
    bolt.lineTo(29, 33);
    bolt.lineTo(34, 33);
    bolt.lineTo(31, 46);
    bolt.lineTo(40, 29);
    bolt.lineTo(35, 29);
    bolt.closeSubpath();
    p.setBrush(QColor(60, 140, 255));
    p.drawPath(bolt);
    return picture;
}
