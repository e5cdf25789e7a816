#include "journal.h"
#include "overview.h"
#include "overviewdialog.h"

#include <QBrush>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace tachyra;

namespace {

DownloadRecord download(const QString& surname, const QString& card, int daysAgo,
                        const QString& fileName)
{
    DownloadRecord row;
    row.time = QDateTime(QDate::currentDate().addDays(-daysAgo), QTime(9, 0)).toUTC();
    row.cardNumber = card;
    row.surname = surname;
    row.firstNames = "Jan";
    row.fileName = fileName;
    row.sha256 = fileName;
    row.size = 10;
    row.verdict = "valid";
    return row;
}

} // namespace

class TestOverviewDialog final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_dir.emplace().isValid());
        QVERIFY(QDir().mkpath(archive()));
        m_journal.emplace(m_dir->filePath("journal.sqlite"));
        m_journal->recordDownload(download("Frisch", "C1", 2, "frisch.ddd"));
        m_journal->recordDownload(download("Bald", "C2", 24, "bald.ddd"));
        m_journal->recordDownload(download("Alt", "C3", 60, "alt-aelter.ddd"));
        m_journal->recordDownload(download("Alt", "C3", 35, "alt-neuer.ddd"));
        // Only the older file of C3 is still in the archive.
        QFile file(archive() + "/alt-aelter.ddd");
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    void cleanup()
    {
        m_journal.reset();
        m_dir.reset();
    }

    void showsMostUrgentFirstWithColours()
    {
        OverviewDialog dialog(*m_journal, archive());
        auto* table = dialog.findChild<QTableView*>("tableView_Fahrer");
        QVERIFY(table);
        const QAbstractItemModel* model = table->model();
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->data(model->index(0, OverviewModel::NameColumn)).toString(),
                 QString("Alt, Jan"));
        QCOMPARE(model->data(model->index(0, OverviewModel::StatusColumn)).toString(),
                 QString("überfällig"));
        QCOMPARE(model->data(model->index(0, OverviewModel::DownloadsColumn)).toString(),
                 QString("2"));
        const auto tint = [&](int row) {
            return model->data(model->index(row, OverviewModel::CardNumberColumn),
                               Qt::BackgroundRole);
        };
        QVERIFY(tint(0).value<QBrush>().color().red() > tint(0).value<QBrush>().color().green());
        QVERIFY(tint(1).isValid());
        QVERIFY(tint(0) != tint(1));
        QVERIFY(!tint(2).isValid());
        QCOMPARE(dialog.findChild<QLabel*>("lbl_Summary")->text(),
                 QString("3 Fahrer, davon 1 überfällig"));
    }

    void filterNarrowsTableAndSummary()
    {
        OverviewDialog dialog(*m_journal, archive());
        auto* filter = dialog.findChild<QLineEdit*>("lineEdit_Filter");
        QTest::keyClicks(filter, "bal");
        QCOMPARE(dialog.findChild<QTableView*>("tableView_Fahrer")->model()->rowCount(), 1);
        QCOMPARE(dialog.findChild<QLabel*>("lbl_Summary")->text(),
                 QString("1 Fahrer, davon 0 überfällig"));
    }

    void exportWritesTheShownTable()
    {
        OverviewDialog dialog(*m_journal, archive());
        dialog.findChild<QLineEdit*>("lineEdit_Filter")->setText("alt");
        const QString path = m_dir->filePath("export.csv");
        QVERIFY(dialog.exportCsv(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray csv = file.readAll();
        QCOMPARE(csv, tableToCsv(*dialog.findChild<QTableView*>("tableView_Fahrer")->model()));
        QCOMPARE(csv.count("\r\n"), 2);
        QVERIFY(csv.contains("Alt, Jan;C3;"));
    }

    // The newest download was uploaded and left the archive; the older one is still there.
    void doubleClickOpensNewestFileStillArchived()
    {
        OverviewDialog dialog(*m_journal, archive());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy requested(&dialog, &OverviewDialog::evaluationRequested);
        auto* table = dialog.findChild<QTableView*>("tableView_Fahrer");
        const QRect cell = table->visualRect(table->model()->index(0, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.at(0).at(0).toString(), QString("alt-aelter.ddd"));
        // Nothing of the other drivers is left.
        QCOMPARE(dialog.archivedFileOfRow(1), QString());
        QCOMPARE(dialog.archivedFileOfRow(2), QString());
    }

private:
    QString archive() const { return m_dir->filePath("Archiv"); }
    std::optional<QTemporaryDir> m_dir;
    std::optional<Journal> m_journal;
};

QTEST_MAIN(TestOverviewDialog)
#include "gui_overviewdialog.moc"
