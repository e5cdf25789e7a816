#include "colouredoverviewmodel.h"

#include <QBrush>
#include <QColor>

namespace tachyra {

QVariant ColouredOverviewModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::BackgroundRole && role != Qt::ForegroundRole) {
        return OverviewFilterModel::data(index, role);
    }
    const auto status = static_cast<DueStatus>(
        OverviewFilterModel::data(index, OverviewModel::kStatusRole).toInt());
    if (status == DueStatus::Ok) {
        return OverviewFilterModel::data(index, role);
    }
    if (role == Qt::ForegroundRole) {
        return QBrush(Qt::black);
    }
    // Light tints, so the text stays readable; the orange is the program's own.
    return QBrush(status == DueStatus::DueSoon ? QColor(250, 205, 140) : QColor(245, 160, 160));
}

} // namespace tachyra
