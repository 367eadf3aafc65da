/*
 * Answers a view's questions directly from the grid and the image bytes and caches no cell. Since
 * it only refers to data that others change, Refresh must follow such a change so that attached
 * views ask again.
 */
#include "gui/HexGridModel.h"

#include <algorithm>
#include <climits>

HexGridModel::HexGridModel(const kx::HexGrid& grid, std::span<const std::uint8_t> source,
                           QObject* parent)
    : QAbstractTableModel(parent), grid_(grid), source_(source) {}

int HexGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // Qt counts rows in int; the cap keeps a larger unsigned count from turning negative.
    return static_cast<int>(std::min<std::uint32_t>(grid_.rows, INT_MAX));
}

int HexGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant HexGridModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 ||
        static_cast<std::uint32_t>(index.row()) >= grid_.rows)
        return {};
    return QString::fromStdString(
        kx::GridCellText(grid_, source_, static_cast<std::uint32_t>(index.row()), index.column()));
}

QVariant HexGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    // Section 11 gives 10 in base 16, titled "  A".
    if (section < 1 || section > 16) return QString();
    return QStringLiteral("  ") + QString::number(section - 1, 16).toUpper();
}

void HexGridModel::Refresh() {
    beginResetModel();
    endResetModel();
}
