#pragma once

#include "overview.h"

namespace tachyra {

// The overview's rows tinted by their status: orange when due soon, red when overdue.
class ColouredOverviewModel final : public OverviewFilterModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ColouredOverviewModel)

public:
    using OverviewFilterModel::OverviewFilterModel;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

} // namespace tachyra
