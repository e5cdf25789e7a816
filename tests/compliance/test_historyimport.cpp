#include "downloadcheck.h"
#include "historyimport.h"
#include "journal.h"
#include "simfiles.h"
#include "trustedroots.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tachyra;

// A fresh journal takes its history from the DDD files in archive and watched folder, decoded.
class TestHistoryImport final : public QObject
{
    Q_OBJECT

private slots:
    void archiveNamesGiveTheTime_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QDateTime>("time");
        QTest::newRow("archive name") << "C_20261205_0730_Van_Dam_Jan_NL12345678901201.ddd"
                                      << QDateTime(QDate(2026, 12, 5), QTime(7, 30)).toUTC();
        QTest::newRow("other name") << "fahrer.ddd" << QDateTime();
        QTest::newRow("impossible date") << "C_20261345_0730_x.ddd" << QDateTime();
    }
    void archiveNamesGiveTheTime()
    {
        QFETCH(QString, name);
        QFETCH(QDateTime, time);
        QCOMPARE(timeFromArchiveName(name).value_or(QDateTime()), time);
    }

    void importsThreeFilesAndSkipsTheDamagedOne()
    {
        QTemporaryDir dir;
        const QString archive = dir.filePath("Archiv");
        const QString watched = dir.filePath("Extern");
        const QString roots = dir.filePath("roots");
        // Names in the file names that are not the drivers': the content decides.
        QVERIFY(writeSyntheticDdd(
            archive + "/C_20261101_0800_Falsch_Name_XX.ddd", roots + "/a.bin",
            {"--surname", "Keller", "--first-names", "Eva", "--card-number", "DE00000000000101"}));
        QVERIFY(writeSyntheticDdd(
            archive + "/zweite.DDD", dir.filePath("other/b.bin"),
            {"--surname", "Öztürk", "--first-names", "Ali", "--card-number", "DE00000000000202"}));
        QVERIFY(writeSyntheticDdd(
            watched + "/dritte.ddd", dir.filePath("other/c.bin"),
            {"--surname", "Van Dam", "--first-names", "Jan", "--card-number", "NL12345678901201"}));
        // The same download in both folders counts once.
        QVERIFY(QFile::copy(archive + "/zweite.DDD", watched + "/kopie.ddd"));
        QVERIFY(writeContent(archive + "/kaputt.ddd", "\x05\x20\x00\xff\xff broken"));
        QVERIFY(writeContent(archive + "/notiz.txt", "not a download"));

        Journal journal(dir.filePath("journal.sqlite"));
        const auto history = importHistoryIfPending(journal, {archive, watched},
                                                    historyDecoder(loadExtraRoots(roots)));
        QVERIFY(history);
        QCOMPARE(history->skipped.size(), 1);
        QVERIFY(history->skipped.first().startsWith("kaputt.ddd: "));

        const auto rows = journal.downloads();
        QCOMPARE(rows.size(), size_t(3));
        QStringList cards;
        for (const DownloadRecord& row : rows) {
            cards.append(row.cardNumber + " " + row.surname + ", " + row.firstNames);
            // Only Keller's card has its root among the trusted ones.
            QCOMPARE(row.verdict,
                     row.surname == "Keller" ? QString("valid") : QString("invalid-chain"));
            QCOMPARE(row.sha256.size(), 64);
            QVERIFY(row.size > 0);
            QVERIFY(row.time.isValid());
        }
        cards.sort();
        QCOMPARE(cards, QStringList({"DE00000000000101 Keller, Eva", "DE00000000000202 Öztürk, Ali",
                                     "NL12345678901201 Van Dam, Jan"}));
        QCOMPARE(rows[0].time, QDateTime(QDate(2026, 11, 1), QTime(8, 0)).toUTC());

        // Once only: the next start leaves the journal alone.
        QVERIFY(!importHistoryIfPending(journal, {archive, watched},
                                        historyDecoder(loadExtraRoots(roots))));
        QCOMPARE(journal.downloads().size(), size_t(3));
    }
};

QTEST_GUILESS_MAIN(TestHistoryImport)
#include "test_historyimport.moc"
