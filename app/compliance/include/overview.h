#pragma once

#include "duestatus.h"
#include "journalrecords.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QSortFilterProxyModel>

#include <vector>

namespace tachyra {

// One line of the driver overview: a journal summary with its deadline worked out for today.
struct OverviewRow
{
    DriverSummary driver;
    std::optional<int> days;
    QDate nextDue;
    DueStatus status = DueStatus::Overdue;
};

std::vector<OverviewRow> overviewRows(const std::vector<DriverSummary>& drivers,
                                      const QDate& today);

// How many of the rows are overdue: what the tray reminder counts.
int overdueCount(const std::vector<OverviewRow>& rows);

// "Surname, First names", or whichever of the two exists.
QString driverDisplayName(const QString& surname, const QString& firstNames);

// The overview as a table. Display texts are German and formatted; kSortRole gives the raw
// value each column sorts by, kStatusRole the DueStatus (as int) of the row.
class OverviewModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverviewModel)

public:
    enum Column
    {
        NameColumn,
        CardNumberColumn,
        LastDownloadColumn,
        DaysColumn,
        NextDueColumn,
        StatusColumn,
        DownloadsColumn,
        VerdictColumn,
        LastUploadColumn,
        ColumnCount,
    };
    static constexpr int kSortRole = Qt::UserRole;
    static constexpr int kStatusRole = Qt::UserRole + 1;

    explicit OverviewModel(QObject* parent = nullptr);

    void setRows(std::vector<OverviewRow> rows);
    const OverviewRow& rowAt(int row) const { return m_rows.at(static_cast<size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::vector<OverviewRow> m_rows;
};

// Sorting by the raw values and filtering by the driver's name, case-insensitively.
class OverviewFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverviewFilterModel)

public:
    explicit OverviewFilterModel(QObject* parent = nullptr);
    void setNameFilter(const QString& text);
};

// The table as shown (rows in the model's order, its header as the first line): UTF-8 with a
// byte order mark so spreadsheet programs take it as UTF-8, ";" between fields, CRLF line ends.
// Fields are quoted when needed, and a field that a spreadsheet would run as a formula gets a
// leading apostrophe (names come from cards and files, which anybody can write).
QByteArray tableToCsv(const QAbstractItemModel& model);

} // namespace tachyra
