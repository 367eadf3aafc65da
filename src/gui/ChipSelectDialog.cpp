#include "gui/ChipSelectDialog.h"

#include <QFont>
#include <QListWidget>
#include <QPalette>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>

#include "ui_ChipSelectDialog.h"

namespace {

constexpr int kListItemHeight = 20;

void StyleList(QListWidget* list) {
    QFont font = list->font();
    font.setPixelSize(16);
    list->setFont(font);
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
}

void AddItem(QListWidget* list, const QString& text) {
    auto* item = new QListWidgetItem(text, list);
    item->setSizeHint(QSize(0, kListItemHeight));
}

}  // namespace

TChipSelectForm::TChipSelectForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TChipSelectForm>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(552, 421);

    StyleList(ui->ListBoxSeries);
    StyleList(ui->ListBoxChips);
    ui->BitBtnOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    ui->BitBtnCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

    // The chosen chip stands out in blue bold.
    for (QWidget* w :
         {static_cast<QWidget*>(ui->LabelSelected), static_cast<QWidget*>(ui->EditSelChip)}) {
        QFont bold = w->font();
        bold.setBold(true);
        w->setFont(bold);
        QPalette palette = w->palette();
        palette.setColor(QPalette::WindowText, Qt::blue);
        palette.setColor(QPalette::Text, Qt::blue);
        w->setPalette(palette);
    }

    // Clicks and keyboard moves select alike; filling the lists by program does not count.
    connect(ui->ListBoxSeries, &QListWidget::currentRowChanged, this,
            &TChipSelectForm::ListBoxSeriesClick);
    // A click on the entry already highlighted refills the list too, so the chip list always
    // belongs to the highlighted series.
    connect(ui->ListBoxSeries, &QListWidget::itemClicked, this,
            &TChipSelectForm::ListBoxSeriesClick);
    connect(ui->ListBoxChips, &QListWidget::currentRowChanged, this,
            &TChipSelectForm::ListBoxChipsClick);
    connect(ui->BitBtnOK, &QPushButton::clicked, this, &TChipSelectForm::BitBtnOKClick);
    connect(ui->BitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TChipSelectForm::~TChipSelectForm() = default;

bool TChipSelectForm::Run(kx::ChipSelection& selection) {
    selection_ = &selection;
    const bool ok = exec() == QDialog::Accepted;
    own_ = selection;
    selection_ = &own_;
    return ok;
}

void TChipSelectForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TChipSelectForm::FormShow() {
    selection_->seriesCode = kx::kSeriesCode;
    {
        const QSignalBlocker blocker(ui->ListBoxSeries);
        ui->ListBoxSeries->clear();
        AddItem(ui->ListBoxSeries, QString::fromLatin1(kx::kSeriesName));
        ui->ListBoxSeries->setCurrentRow(0);
    }
    ListBoxSeriesClick();
    ListBoxChipsClick();
}

void TChipSelectForm::ListBoxSeriesClick() {
    if (ui->ListBoxSeries->currentRow() == 0) FillChipList();
}

void TChipSelectForm::FillChipList() {
    selection_->seriesCode = kx::kSeriesCode;
    selection_->chipCode = 0;
    {
        const QSignalBlocker blocker(ui->ListBoxChips);
        ui->ListBoxChips->clear();
        for (std::string_view name : kx::kChipNames)
            AddItem(ui->ListBoxChips,
                    QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
        ui->ListBoxChips->setCurrentRow(0);
        ui->EditSelChip->setText(ui->ListBoxChips->currentItem()->text());
    }
    // The first chip is now the one shown: its position, flash size and chip code follow as
    // after a click on it, so OK never confirms a name with the geometry of the chip before.
    ListBoxChipsClick();
}

void TChipSelectForm::ListBoxChipsClick() {
    const int row = ui->ListBoxChips->currentRow();
    // With nothing highlighted the previous position stays: a position outside the list
    // would travel to the units as the chip index.
    if (row >= 0 && row < ui->ListBoxChips->count()) {
        selection_->position = static_cast<std::uint8_t>(row);
        ui->EditSelChip->setText(ui->ListBoxChips->item(row)->text());
    }
    if (ui->ListBoxSeries->currentRow() == 0)
        kx::DeriveChipData(*selection_, ui->EditSelChip->text().toStdString());
    ui->EditROM->setText(QStringLiteral("%1 KB").arg(selection_->flashKB));
}

void TChipSelectForm::BitBtnOKClick() {
    selection_->selectedName = ui->EditSelChip->text().toStdString();
    accept();
}
