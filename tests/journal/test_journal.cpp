#include "journal.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <unistd.h>

#include <memory>

using namespace tachyra;

namespace {

DownloadRecord download(const QString& card, const QString& surname, const QDateTime& time,
                        const QString& sha = "aa")
{
    DownloadRecord row;
    row.time = time;
    row.cardNumber = card;
    row.surname = surname;
    row.firstNames = "Jan";
    row.fileName = "C_" + time.toString("yyyyMMdd_hhmm") + "_" + surname + "_Jan_" + card + ".ddd";
    row.sha256 = sha;
    row.size = 26000;
    row.verdict = "valid";
    return row;
}

QDateTime utc(int year, int month, int day, int hour = 10)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::UTC);
}

// Runs statements on a database file outside the journal, to build old or foreign files.
void runSql(const QString& path, const QStringList& statements)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "crafting");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        for (const QString& statement : statements) {
            QSqlQuery query(db);
            QVERIFY2(query.exec(statement), qPrintable(statement));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("crafting");
}

const QStringList kVersion1 = {
    "CREATE TABLE schema_version (version INTEGER NOT NULL)",
    "INSERT INTO schema_version (version) VALUES (1)",
    "CREATE TABLE downloads (id INTEGER PRIMARY KEY, time_utc TEXT NOT NULL, card_number TEXT NOT "
    "NULL, surname TEXT NOT NULL, first_names TEXT NOT NULL, file_name TEXT NOT NULL, sha256 TEXT "
    "NOT NULL, size INTEGER NOT NULL)",
    "CREATE TABLE uploads (id INTEGER PRIMARY KEY, time_utc TEXT NOT NULL, file_name TEXT NOT "
    "NULL, sha256 TEXT NOT NULL, server_host TEXT NOT NULL, directory TEXT NOT NULL)",
};

// Makes a file unwritable for this process: as root the permission bits do not stop writes, so
// the file is made immutable as well. Undone on destruction so the folder can be removed.
class ReadOnlyFile final
{
public:
    explicit ReadOnlyFile(QString path) : m_path(std::move(path))
    {
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        if (geteuid() == 0) {
            m_immutable = QProcess::execute("chattr", {"+i", m_path}) == 0;
        }
    }
    ~ReadOnlyFile()
    {
        if (m_immutable) {
            QProcess::execute("chattr", {"-i", m_path});
        }
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // False when this system lets the process write it all the same.
    bool holds() const
    {
        QFile file(m_path);
        return !file.open(QIODevice::ReadWrite);
    }

private:
    QString m_path;
    bool m_immutable = false;
};

} // namespace

class TestJournal final : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.emplace().isValid()); }
    void cleanup() { m_dir.reset(); }

    void freshJournalHasCurrentSchemaAndWaitsForItsHistory()
    {
        Journal journal(path());
        QVERIFY(journal.open());
        QCOMPARE(journal.schemaVersion(), std::optional<int>(Journal::kSchemaVersion));
        QVERIFY(journal.historyImportPending());
        QVERIFY(journal.importHistory({download("NL1", "Dam", utc(2026, 11, 1))}));
        QVERIFY(!journal.historyImportPending());
        QCOMPARE(journal.downloads().size(), size_t(1));
    }

    void createsItsFolder()
    {
        Journal journal(m_dir->filePath("deeper/still/journal.sqlite"));
        journal.recordDownload(download("NL1", "Dam", utc(2026, 11, 1)));
        QCOMPARE(journal.downloads().size(), size_t(1));
    }

    void migratesVersion1AndKeepsItsRows()
    {
        runSql(path(), kVersion1 + QStringList{
                                       "INSERT INTO downloads VALUES (1, '2025-03-01T08:00:00Z', "
                                       "'NL1', 'Dam', 'Jan', 'old.ddd', 'ab', 100)",
                                       "INSERT INTO uploads VALUES (1, '2025-03-01T09:00:00Z', "
                                       "'old.ddd', 'ab', 'ftp.example', 'Fahrerdaten_2025')",
                                   });
        Journal journal(path());
        QCOMPARE(journal.schemaVersion(), std::optional<int>(Journal::kSchemaVersion));
        // It already had its history.
        QVERIFY(!journal.historyImportPending());
        const auto rows = journal.downloads();
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].fileName, QString("old.ddd"));
        QCOMPARE(rows[0].time, utc(2025, 3, 1, 8));
        QCOMPARE(rows[0].verdict, QString());
        QVERIFY(!rows[0].cardPreviousDownload);
        const auto summaries = journal.driverSummaries();
        QCOMPARE(summaries.size(), size_t(1));
        QCOMPARE(summaries[0].lastUpload, std::optional<QDateTime>(utc(2025, 3, 1, 9)));

        journal.recordDownload(download("NL1", "Dam", utc(2026, 1, 1)));
        QCOMPARE(journal.downloads().size(), size_t(2));
    }

    // A creation that stopped after the first step is finished, history import included.
    void emptyVersion1StillImportsHistory()
    {
        runSql(path(), kVersion1);
        Journal journal(path());
        QCOMPARE(journal.schemaVersion(), std::optional<int>(Journal::kSchemaVersion));
        QVERIFY(journal.historyImportPending());
    }

    void refusesFilesItMustNotTouch_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QByteArray>("rawContent");
        QTest::newRow("newer program") << (kVersion1 + QStringList{"UPDATE schema_version SET "
                                                                   "version = 99"})
                                       << QByteArray();
        QTest::newRow("someone else's database")
            << QStringList{"CREATE TABLE customers (name TEXT)"} << QByteArray();
        QTest::newRow("not a database") << QStringList() << QByteArray(4096, 'x');
    }
    void refusesFilesItMustNotTouch()
    {
        QFETCH(QStringList, statements);
        QFETCH(QByteArray, rawContent);
        if (!rawContent.isEmpty()) {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(rawContent);
        } else {
            runSql(path(), statements);
        }
        const QByteArray before = contentOf(path());

        Journal journal(path());
        QSignalSpy reported(&journal, &Journal::unavailable);
        QVERIFY(!journal.open());
        journal.recordDownload(download("NL1", "Dam", utc(2026, 11, 1)));
        journal.recordUpload({utc(2026, 11, 1), "a.ddd", "aa", "host", "dir"});
        QVERIFY(journal.driverSummaries().empty());
        QCOMPARE(reported.size(), 1);
        QVERIFY(reported.at(0).at(0).toString().contains("Auslesejournal"));
        QCOMPARE(contentOf(path()), before);
    }

    void downloadAndUploadEachLeaveOneRow()
    {
        Journal journal(path());
        DownloadRecord row = download("NL12345678901201", "Van Dam", utc(2026, 12, 5, 7), "ff00");
        row.firstNames = "Jan Pieter";
        row.verdict = "invalid-signature:Events_Data";
        row.cardPreviousDownload = utc(2026, 11, 7, 6);
        journal.recordDownload(row);
        journal.recordUpload(
            {utc(2026, 12, 5, 8), row.fileName, "ff00", "ftp.firma.example", "Fahrerdaten_2026"});

        const auto downloads = journal.downloads();
        QCOMPARE(downloads.size(), size_t(1));
        const DownloadRecord& stored = downloads[0];
        QCOMPARE(stored.time, row.time);
        QCOMPARE(stored.cardNumber, row.cardNumber);
        QCOMPARE(stored.surname, row.surname);
        QCOMPARE(stored.firstNames, row.firstNames);
        QCOMPARE(stored.fileName, row.fileName);
        QCOMPARE(stored.sha256, row.sha256);
        QCOMPARE(stored.size, row.size);
        QCOMPARE(stored.verdict, row.verdict);
        QCOMPARE(stored.cardPreviousDownload, row.cardPreviousDownload);

        const auto uploads = journal.uploads();
        QCOMPARE(uploads.size(), size_t(1));
        QCOMPARE(uploads[0].time, utc(2026, 12, 5, 8));
        QCOMPARE(uploads[0].fileName, row.fileName);
        QCOMPARE(uploads[0].sha256, QString("ff00"));
        QCOMPARE(uploads[0].host, QString("ftp.firma.example"));
        QCOMPARE(uploads[0].directory, QString("Fahrerdaten_2026"));
    }

    void summariesTakeTheNewestDownloadOfEachCard()
    {
        Journal journal(path());
        journal.recordDownload(download("NL1", "Dam", utc(2026, 10, 1), "s1"));
        DownloadRecord newest = download("NL1", "Van Dam", utc(2026, 11, 1), "s2");
        newest.verdict = "invalid-chain";
        journal.recordDownload(newest);
        journal.recordDownload(download("NL1", "Dam", utc(2026, 9, 1), "s3"));
        journal.recordDownload(download("DE2", "Müller", utc(2026, 11, 20), "s4"));
        // The older file of NL1 was uploaded later than anything else of that card.
        journal.recordUpload({utc(2026, 11, 25), "x.ddd", "s1", "h", "d"});
        journal.recordUpload({utc(2026, 11, 2), "y.ddd", "s2", "h", "d"});

        auto summaries = journal.driverSummaries();
        QCOMPARE(summaries.size(), size_t(2));
        std::sort(summaries.begin(), summaries.end(),
                  [](const auto& a, const auto& b) { return a.cardNumber > b.cardNumber; });
        const DriverSummary& nl = summaries[0];
        QCOMPARE(nl.cardNumber, QString("NL1"));
        QCOMPARE(nl.surname, QString("Van Dam"));
        QCOMPARE(nl.lastDownload, utc(2026, 11, 1));
        QCOMPARE(nl.downloads, 3);
        QCOMPARE(nl.lastVerdict, QString("invalid-chain"));
        QCOMPARE(nl.lastFileName, newest.fileName);
        QCOMPARE(nl.lastUpload, std::optional<QDateTime>(utc(2026, 11, 25)));
        QCOMPARE(summaries[1].surname, QString("Müller"));
        QVERIFY(!summaries[1].lastUpload);

        const QStringList files = journal.fileNamesOfCard("NL1");
        QCOMPARE(files.size(), 3);
        QCOMPARE(files.first(), newest.fileName);
        QVERIFY(files.last().startsWith("C_20260901"));
    }

    void readOnlyFileKeepsReadsAndIsReportedOnce()
    {
        {
            Journal first(path());
            first.recordDownload(download("NL1", "Dam", utc(2026, 11, 1)));
        }
        ReadOnlyFile readOnly(path());
        if (!readOnly.holds()) {
            QSKIP("this system lets the test process write a read-only file");
        }
        Journal journal(path());
        QSignalSpy reported(&journal, &Journal::unavailable);
        journal.recordDownload(download("NL1", "Dam", utc(2026, 12, 1)));
        journal.recordUpload({utc(2026, 12, 1), "a.ddd", "aa", "host", "dir"});
        journal.recordDownload(download("NL1", "Dam", utc(2026, 12, 2)));
        QCOMPARE(reported.size(), 1);
        // What was there stays readable for the overview.
        QCOMPARE(journal.driverSummaries().size(), size_t(1));
        QCOMPARE(journal.downloads().size(), size_t(1));
    }

    // Upload workers confirm from their own threads; every confirmation must land.
    void confirmationsFromManyThreadsAllLand()
    {
        Journal journal(path());
        QVERIFY(journal.open());
        constexpr int kThreads = 4;
        constexpr int kEach = 50;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(QThread::create([&journal, t] {
                for (int i = 0; i < kEach; ++i) {
                    journal.recordUpload({QDateTime::currentDateTimeUtc(),
                                          QStringLiteral("f%1_%2.ddd").arg(t).arg(i), "aa", "host",
                                          "dir"});
                }
            }));
            threads.back()->start();
        }
        for (auto& thread : threads) {
            QVERIFY(thread->wait(30000));
        }
        QTRY_COMPARE(journal.uploads().size(), size_t(kThreads * kEach));
        // Each thread's confirmations stay in their order.
        int lastOfThread0 = -1;
        for (const UploadRecord& row : journal.uploads()) {
            if (row.fileName.startsWith("f0_")) {
                const int index = row.fileName.mid(3).chopped(4).toInt();
                QVERIFY(index > lastOfThread0);
                lastOfThread0 = index;
            }
        }
    }

private:
    QString path() const { return m_dir->filePath("journal.sqlite"); }
    static QByteArray contentOf(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::optional<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestJournal)
#include "test_journal.moc"
