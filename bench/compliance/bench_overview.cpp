// Opening the driver overview on a fleet-sized journal (5,000 drivers, 100,000 downloads,
// uploads for half of them) against a plain count of the same database's download rows.
// Prints figures; asserts nothing.

#include "journal.h"
#include "overviewdialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tachyra;

namespace {

constexpr int kDrivers = 5000;
constexpr int kDownloads = 100000;
constexpr int kRuns = 3;

void fill(const QString& path)
{
    Journal journal(path);
    std::vector<DownloadRecord> rows;
    rows.reserve(kDownloads);
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-3 * 365);
    for (int i = 0; i < kDownloads; ++i) {
        const int driver = i % kDrivers;
        DownloadRecord row;
        row.time = start.addSecs(qint64(i) * 900 + driver);
        row.cardNumber = QStringLiteral("DE%1").arg(driver, 14, 10, QChar('0'));
        row.surname = QStringLiteral("Fahrer%1").arg(driver);
        row.firstNames = QStringLiteral("Vorname");
        row.fileName = QStringLiteral("C_%1_%2.ddd").arg(i).arg(row.cardNumber);
        row.sha256 = QStringLiteral("%1").arg(i, 64, 16, QChar('0'));
        row.size = 26000;
        row.verdict = i % 97 == 0 ? "invalid-chain" : "valid";
        rows.push_back(std::move(row));
    }
    journal.importHistory(rows);
    // Uploads arrive one by one in real life; here in bulk is enough for the query's sake.
    for (int i = 0; i < kDownloads; i += 200) {
        journal.recordUpload({start.addSecs(qint64(i) * 900 + 600),
                              QStringLiteral("C_%1.ddd").arg(i),
                              QStringLiteral("%1").arg(i, 64, 16, QChar('0')), "host", "dir"});
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.sqlite");
    QElapsedTimer timer;
    timer.start();
    fill(path);
    std::printf("journal of %d drivers and %d downloads written in %.1f s\n", kDrivers, kDownloads,
                timer.elapsed() / 1000.0);

    std::vector<double> counts;
    std::vector<double> queries;
    std::vector<double> opens;
    int shownRows = 0;
    for (int run = 0; run < kRuns; ++run) {
        {
            // Each from a fresh connection, as when the user opens the dialog.
            Journal journal(path);
            timer.restart();
            const qint64 rows = journal.downloadCount();
            counts.push_back(timer.nsecsElapsed() / 1e6);
            if (rows != kDownloads) {
                std::printf("unexpected row count %lld\n", static_cast<long long>(rows));
            }
        }
        {
            Journal journal(path);
            timer.restart();
            const auto summaries = journal.driverSummaries();
            queries.push_back(timer.nsecsElapsed() / 1e6);
        }
        {
            Journal journal(path);
            timer.restart();
            OverviewDialog dialog(journal, dir.filePath("Archiv"));
            dialog.show();
            QApplication::processEvents();
            opens.push_back(timer.nsecsElapsed() / 1e6);
            shownRows = dialog.findChild<QTableView*>("tableView_Fahrer")->model()->rowCount();
        }
    }
    const double count = median(counts);
    const double open = median(opens);
    std::printf("SELECT count(*) (baseline): %8.1f ms (median of %d)\n", count, kRuns);
    std::printf("journal query alone:        %8.1f ms (median of %d)\n", median(queries), kRuns);
    std::printf("overview opening:           %8.1f ms (median of %d, %d rows shown)\n", open, kRuns,
                shownRows);
    std::printf("ratio overview / count:     %8.1f\n", open / count);
    return 0;
}
