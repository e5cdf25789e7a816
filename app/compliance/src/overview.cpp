#include "overview.h"

#include "verification.h"

#include <algorithm>

namespace tachyra {

namespace {

QString dateTimeText(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString csvField(QString text)
{
    static const QString kFormulaStarts = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && kFormulaStarts.contains(text.front())) {
        text.prepend('\'');
    }
    if (text.contains(';') || text.contains('"') || text.contains('\n') || text.contains('\r')) {
        text.replace('"', QStringLiteral("\"\""));
        text = '"' + text + '"';
    }
    return text;
}

} // namespace

std::vector<OverviewRow> overviewRows(const std::vector<DriverSummary>& drivers, const QDate& today)
{
    std::vector<OverviewRow> rows;
    rows.reserve(drivers.size());
    for (const DriverSummary& driver : drivers) {
        OverviewRow row;
        row.driver = driver;
        row.days = daysSince(driver.lastDownload, today);
        row.nextDue = nextDueDate(driver.lastDownload);
        row.status = dueStatus(row.days);
        rows.push_back(std::move(row));
    }
    return rows;
}

int overdueCount(const std::vector<OverviewRow>& rows)
{
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const OverviewRow& row) {
        return row.status == DueStatus::Overdue;
    }));
}

QString driverDisplayName(const QString& surname, const QString& firstNames)
{
    if (surname.isEmpty() || firstNames.isEmpty()) {
        return surname + firstNames;
    }
    return surname + ", " + firstNames;
}

OverviewModel::OverviewModel(QObject* parent) : QAbstractTableModel(parent) {}

void OverviewModel::setRows(std::vector<OverviewRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int OverviewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int OverviewModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant OverviewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const OverviewRow& row = m_rows[static_cast<size_t>(index.row())];
    const DriverSummary& driver = row.driver;
    if (role == kStatusRole) {
        return static_cast<int>(row.status);
    }
    if (role == kSortRole) {
        switch (index.column()) {
        case NameColumn:
            return driverDisplayName(driver.surname, driver.firstNames).toLower();
        case CardNumberColumn:
            return driver.cardNumber;
        case LastDownloadColumn:
        case NextDueColumn:
            return driver.lastDownload;
        case DaysColumn:
            return row.days.value_or(std::numeric_limits<int>::max());
        case StatusColumn:
            return static_cast<int>(row.status);
        case DownloadsColumn:
            return driver.downloads;
        case VerdictColumn:
            return verificationShortText(driver.lastVerdict);
        case LastUploadColumn:
            return driver.lastUpload.value_or(QDateTime());
        default:
            return {};
        }
    }
    if (role == Qt::TextAlignmentRole) {
        const bool number = index.column() == DaysColumn || index.column() == DownloadsColumn;
        return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
    case NameColumn:
        return driverDisplayName(driver.surname, driver.firstNames);
    case CardNumberColumn:
        return driver.cardNumber;
    case LastDownloadColumn:
        return dateTimeText(driver.lastDownload);
    case DaysColumn:
        return row.days ? QString::number(*row.days) : QString();
    case NextDueColumn:
        return row.nextDue.toString(QStringLiteral("dd.MM.yyyy"));
    case StatusColumn:
        return dueStatusText(row.status);
    case DownloadsColumn:
        return QString::number(driver.downloads);
    case VerdictColumn:
        return verificationShortText(driver.lastVerdict);
    case LastUploadColumn:
        return driver.lastUpload ? dateTimeText(*driver.lastUpload) : QString();
    default:
        return {};
    }
}

QVariant OverviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
    case NameColumn:
        return QStringLiteral("Name");
    case CardNumberColumn:
        return QStringLiteral("Kartennummer");
    case LastDownloadColumn:
        return QStringLiteral("Letzte Auslesung");
    case DaysColumn:
        return QStringLiteral("Tage seit Auslesung");
    case NextDueColumn:
        return QStringLiteral("Nächste Auslesung fällig");
    case StatusColumn:
        return QStringLiteral("Status");
    case DownloadsColumn:
        return QStringLiteral("Anzahl Auslesungen");
    case VerdictColumn:
        return QStringLiteral("Letzte Signaturprüfung");
    case LastUploadColumn:
        return QStringLiteral("Letzter Upload");
    default:
        return {};
    }
}

OverviewFilterModel::OverviewFilterModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortRole(OverviewModel::kSortRole);
    setFilterKeyColumn(OverviewModel::NameColumn);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
}

void OverviewFilterModel::setNameFilter(const QString& text)
{
    // Plain text: a "(" in a name must not make a broken pattern.
    setFilterFixedString(text.trimmed());
}

QByteArray tableToCsv(const QAbstractItemModel& model)
{
    QString text;
    QStringList fields;
    for (int column = 0; column < model.columnCount(); ++column) {
        fields.append(csvField(model.headerData(column, Qt::Horizontal).toString()));
    }
    text += fields.join(';') + "\r\n";
    for (int row = 0; row < model.rowCount(); ++row) {
        fields.clear();
        for (int column = 0; column < model.columnCount(); ++column) {
            fields.append(csvField(model.data(model.index(row, column)).toString()));
        }
        text += fields.join(';') + "\r\n";
    }
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

} // namespace tachyra
