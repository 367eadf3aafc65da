// A hex grid of the main window as a Qt table model over the core's image: 18 columns (the
// address label, 16 bytes, the bytes as text) and one row per 16 bytes. Cell texts are made
// when the view asks for them, so the largest range shows at once without an item per cell.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <span>

#include "app/Core.h"

class HexGridModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int kColumns = 18;

    // grid and source belong to the core and outlive the model.
    HexGridModel(const kx::HexGrid& grid, std::span<const std::uint8_t> source,
                 QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Columns 1 … 16 are titled "  0" … "  F"; the label and text columns have no title.
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The grid's range or the image bytes changed.
    void Refresh();

  private:
    const kx::HexGrid& grid_;
    std::span<const std::uint8_t> source_;
};
