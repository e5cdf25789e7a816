#include "carddownload.h"
#include "clock.h"

#include <downloadfaults.h>
#include <fakepcsc.h>
#include <tvxcard/drivercard.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include <optional>
#include <stdexcept>

#include "portableworkdir.h"

using namespace tachyra;

using fakepcsc::hex;

namespace {

const fakepcsc::Bytes kAtr = hex("3B 02 14 50");
const fakepcsc::Bytes kCardDownload = hex("05 0E");
const QDateTime kReadTime(QDate(2025, 3, 3), QTime(14, 5, 30));
const QString kExpectedName = "C_20250303_1405_Mustermann_Max_D00000123456781.ddd";

std::unique_ptr<tvxcard::DriverCard> connectDriverCard()
{
    const auto readers = pcsc_cpp::listReaders();
    return std::make_unique<tvxcard::DriverCard>(std::make_unique<pcsc_cpp::SmartCard>(
        readers.at(0).ctx, readers.at(0).name, readers.at(0).cardAtr));
}

fakepcsc::Bytes cardTime(const QDateTime& when)
{
    const auto seconds = static_cast<quint32>(when.toSecsSinceEpoch());
    return {static_cast<unsigned char>(seconds >> 24), static_cast<unsigned char>(seconds >> 16),
            static_cast<unsigned char>(seconds >> 8), static_cast<unsigned char>(seconds)};
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The download flow without a window: card, archive and stamp in the order that loses nothing.
class TestCardDownload : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<PortableWorkDir>();
        QVERIFY(m_dir->isValid());
        m_archive = m_dir->filePath("data/Archiv");
        m_clock = std::make_unique<Clock::ScopedOverride>(kReadTime);
        useCard(fakepcsc::makeDriverCard({}));
    }

    void cleanup()
    {
        m_card.reset();
        fakepcsc::reset();
        m_clock.reset();
        m_dir.reset();
    }

    void storesTheImageThenStampsTheCard()
    {
        const auto expected = connectDriverCard()->downloadESMData();
        QList<int> steps;
        const CardDownloadResult result =
            downloadCardToArchive(*connectDriverCard(), [&steps](int done) { steps << done; });

        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.fileName, kExpectedName);
        QCOMPARE(result.downloadedAt, kReadTime);
        QCOMPARE(result.bytesWritten, qint64(expected.size()));
        QCOMPARE(steps, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
        QCOMPARE(
            readAll(m_archive + "/" + kExpectedName),
            QByteArray(reinterpret_cast<const char*>(expected.data()), qsizetype(expected.size())));
        QCOMPARE(m_card->file(fakepcsc::tachographAid(), kCardDownload), cardTime(kReadTime));
    }

    void withoutProgressCallbackStillDownloads()
    {
        QVERIFY(downloadCardToArchive(*connectDriverCard()).ok());
        QVERIFY(QFile::exists(m_archive + "/" + kExpectedName));
    }

    void failureBeforeTheFileLeavesNoFileAndNoStamp_data() { addDownloadFaultRows(kExpectedName); }

    void failureBeforeTheFileLeavesNoFileAndNoStamp()
    {
        QFETCH(DownloadFault, fault);
        QFETCH(QString, expectedError);
        QVERIFY(arrangeDownloadFault(fault, *m_card, m_archive, kExpectedName));
        const CardDownloadResult result = downloadCardToArchive(*connectDriverCard());

        QVERIFY(!result.ok());
        QVERIFY2(result.error.startsWith(expectedError), qPrintable(result.error));
        QVERIFY(result.fileName.isEmpty());
        QCOMPARE(result.bytesWritten, qint64(0));
        const QStringList left =
            QDir(m_archive).entryList(QDir::Files | QDir::Hidden | QDir::System);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
        QCOMPARE(m_card->file(fakepcsc::tachographAid(), kCardDownload), hex("00 00 00 00"));
    }

    // The file is the legal record: a card that refuses the stamp must not cost it.
    void refusedStampKeepsTheStoredFile()
    {
        m_card->overrideAnswer(hex("00 D6"), hex("65 81"));
        const CardDownloadResult result = downloadCardToArchive(*connectDriverCard());

        QVERIFY(!result.ok());
        QCOMPARE(result.fileName, kExpectedName);
        QVERIFY(QFile::exists(m_archive + "/" + kExpectedName));
        QCOMPARE(m_card->file(fakepcsc::tachographAid(), kCardDownload), hex("00 00 00 00"));
    }

    // Between the write and the stamp the caller sees the file as it lies in the archive, the
    // card's number and names and the card's previous download; whatever the caller throws keeps
    // neither the file nor the stamp from happening.
    void afterWriteSeesTheStoredFileBeforeTheStamp_data()
    {
        QTest::addColumn<qlonglong>("previousSeconds"); // 0: never downloaded
        QTest::addColumn<bool>("afterWriteThrows");
        QTest::newRow("never downloaded") << 0LL << false;
        QTest::newRow("downloaded before") << 1000000000LL << false;
        QTest::newRow("the check throws") << 1000000000LL << true;
    }
    void afterWriteSeesTheStoredFileBeforeTheStamp()
    {
        QFETCH(qlonglong, previousSeconds);
        QFETCH(bool, afterWriteThrows);
        const QDateTime previous = QDateTime::fromSecsSinceEpoch(previousSeconds, Qt::UTC);
        m_card->setFile(fakepcsc::tachographAid(), kCardDownload, cardTime(previous));
        const std::optional<QDateTime> expectedPrevious =
            previousSeconds ? std::optional<QDateTime>(previous) : std::nullopt;

        int calls = 0;
        StoredDownload seen;
        QByteArray seenData;
        QByteArray fileAtCall;
        fakepcsc::Bytes stampAtCall;
        const CardDownloadResult result =
            downloadCardToArchive(*connectDriverCard(), {}, [&](const StoredDownload& stored) {
                ++calls;
                seen = stored;
                seen.data = {};
                seenData = QByteArray(reinterpret_cast<const char*>(stored.data.data()),
                                      qsizetype(stored.data.size()));
                fileAtCall = readAll(m_archive + "/" + stored.fileName);
                stampAtCall = m_card->file(fakepcsc::tachographAid(), kCardDownload);
                if (afterWriteThrows) {
                    throw std::runtime_error("check failed");
                }
            });

        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(calls, 1);
        QCOMPARE(seen.fileName, kExpectedName);
        QCOMPARE(seen.downloadedAt, kReadTime);
        QCOMPARE(seen.cardNumber, QString("D00000123456781"));
        QCOMPARE(seen.surnames, QString("Mustermann"));
        QCOMPARE(seen.firstNames, QString("Max"));
        QCOMPARE(seen.cardPreviousDownload, expectedPrevious);
        QCOMPARE(result.cardPreviousDownload, expectedPrevious);
        QVERIFY(!seenData.isEmpty());
        QCOMPARE(seenData, fileAtCall);
        QCOMPARE(readAll(m_archive + "/" + kExpectedName), fileAtCall);
        QCOMPARE(stampAtCall, cardTime(previous));
        QCOMPARE(m_card->file(fakepcsc::tachographAid(), kCardDownload), cardTime(kReadTime));
    }

    // A second-generation card: both applications in the file, a step for each of their parts,
    // and both EF Card_Download stamped with the read's time.
    void secondGenerationCardGetsBothStamps()
    {
        useSecondGenerationCard();
        const auto expected = connectDriverCard()->downloadESMData();
        QList<int> steps;
        const CardDownloadResult result =
            downloadCardToArchive(*connectDriverCard(), [&steps](int done) { steps << done; });

        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(steps.size(), tvxcard::DriverCard::DOWNLOAD_STEPS_SECOND_GENERATION);
        QCOMPARE(steps.last(), tvxcard::DriverCard::DOWNLOAD_STEPS_SECOND_GENERATION);
        QCOMPARE(
            readAll(m_archive + "/" + kExpectedName),
            QByteArray(reinterpret_cast<const char*>(expected.data()), qsizetype(expected.size())));
        QCOMPARE(m_card->file(fakepcsc::tachographAid(), kCardDownload), cardTime(kReadTime));
        QCOMPARE(m_card->file(fakepcsc::tachographG2Aid(), kCardDownload), cardTime(kReadTime));
    }

    // Either application refusing its stamp is reported; the file stays, and the other
    // application is stamped all the same.
    void secondGenerationStampRefused_data()
    {
        QTest::addColumn<bool>("firstRefuses");
        QTest::newRow("DF Tachograph refuses") << true;
        QTest::newRow("DF Tachograph_G2 lacks EF Card_Download") << false;
    }
    void secondGenerationStampRefused()
    {
        QFETCH(bool, firstRefuses);
        useSecondGenerationCard();
        if (firstRefuses) {
            m_card->overrideAnswer(hex("00 D6"), hex("65 81"));
        } else {
            m_card->setSelectable(fakepcsc::tachographG2Aid(), kCardDownload, false);
        }
        const CardDownloadResult result = downloadCardToArchive(*connectDriverCard());

        QVERIFY(!result.ok());
        QVERIFY2(result.error.contains(firstRefuses ? "6581" : "Failed to select EF"),
                 qPrintable(result.error));
        QCOMPARE(result.fileName, kExpectedName);
        QVERIFY(QFile::exists(m_archive + "/" + kExpectedName));
        QCOMPARE(m_card->file(fakepcsc::tachographAid(), kCardDownload),
                 firstRefuses ? hex("00 00 00 00") : cardTime(kReadTime));
        QCOMPARE(m_card->file(fakepcsc::tachographG2Aid(), kCardDownload),
                 firstRefuses ? cardTime(kReadTime) : hex("00 00 00 00"));
    }

private:
    // A fresh fake service whose one reader holds `card`.
    void useCard(std::shared_ptr<fakepcsc::FileSystemCard> card)
    {
        fakepcsc::reset();
        fakepcsc::addReader("Reader A");
        m_card = std::move(card);
        fakepcsc::insertCard("Reader A", kAtr, m_card);
    }
    void useSecondGenerationCard() { useCard(fakepcsc::makeGen2DriverCard({}, {})); }

    std::unique_ptr<PortableWorkDir> m_dir;
    std::unique_ptr<Clock::ScopedOverride> m_clock;
    std::shared_ptr<fakepcsc::FileSystemCard> m_card;
    QString m_archive;
};

QTEST_GUILESS_MAIN(TestCardDownload)
#include "test_carddownload.moc"
