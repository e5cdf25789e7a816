#include "cardtest.h"

#include <QtTest>

#include <ctime>

using fakepcsc::Bytes;
using std::chrono::seconds;
using std::chrono::system_clock;

namespace {
system_clock::time_point at(long long secondsSinceEpoch)
{
    return system_clock::time_point(seconds(secondsSinceEpoch));
}
} // namespace

class TestCardTime final : public QObject
{
    Q_OBJECT

private slots:
    void cardFormat_data()
    {
        QTest::addColumn<qlonglong>("secondsSinceEpoch");
        QTest::addColumn<QByteArray>("expected"); // empty: must throw
        QTest::newRow("2001-09-09 01:46:40") << 1000000000LL << QByteArray("3b9aca00");
        QTest::newRow("1970-01-01") << 0LL << QByteArray("00000000");
        QTest::newRow("one second") << 1LL << QByteArray("00000001");
        QTest::newRow("last storable second") << 4294967295LL << QByteArray("ffffffff");
        QTest::newRow("2106-02-07 06:28:16") << 4294967296LL << QByteArray();
        QTest::newRow("2^33 seconds") << (1LL << 33) << QByteArray();
        QTest::newRow("before 1970") << -1LL << QByteArray();
    }
    void cardFormat()
    {
        QFETCH(qlonglong, secondsSinceEpoch);
        QFETCH(QByteArray, expected);
        if (expected.isEmpty()) {
            QString message;
            QCOMPARE(
                thrownClass([&] { tvxcard::time::toCardFormat(at(secondsSinceEpoch)); }, &message),
                QString("runtime_error"));
            if (secondsSinceEpoch > 0) {
                QCOMPARE(message, "tvxcard::time::nowToCardFormat(): Current time too large to "
                                  "store as timestamp on card");
            }
            return;
        }
        auto const stamp = tvxcard::time::toCardFormat(at(secondsSinceEpoch));
        QCOMPARE(toHex(Bytes(stamp.begin(), stamp.end())), expected);
    }

    void nowIsTheSystemClock()
    {
        auto const before = static_cast<std::uint32_t>(std::time(nullptr));
        auto const stamp = tvxcard::time::nowToCardFormat();
        auto const after = static_cast<std::uint32_t>(std::time(nullptr));
        std::uint32_t const value = std::uint32_t(stamp[0]) << 24 | std::uint32_t(stamp[1]) << 16 |
                                    std::uint32_t(stamp[2]) << 8 | stamp[3];
        QVERIFY(value >= before && value <= after);
    }

    void writesCardDownload()
    {
        auto card = fakepcsc::makeDriverCard({});
        insertOnly(card);
        StreamCapture out(std::cout);
        tvxcard::DriverCard driverCard(connectCard());
        fakepcsc::clearTransmitted();

        driverCard.updateLastDownloadTime(at(1000000000));
        auto const sent = fakepcsc::transmitted();
        QCOMPARE(sent.size(), std::size_t(2));
        QCOMPARE(toHex(sent[0]), QByteArray("00a4020c02050e"));
        QCOMPARE(toHex(sent[1]), QByteArray("00d60000043b9aca00"));
        QCOMPARE(toHex(card->file(fakepcsc::tachographAid(), {0x05, 0x0E})),
                 QByteArray("3b9aca00"));
        QCOMPARE(fakepcsc::openTransactions(), 0UL);

        auto const before = static_cast<std::uint32_t>(std::time(nullptr));
        driverCard.updateLastDownloadTime();
        Bytes const stored = card->file(fakepcsc::tachographAid(), {0x05, 0x0E});
        std::uint32_t const value = std::uint32_t(stored[0]) << 24 |
                                    std::uint32_t(stored[1]) << 16 | std::uint32_t(stored[2]) << 8 |
                                    stored[3];
        QVERIFY(value >= before && value <= before + 5);
    }

    // Two commands, select and read; a card that was never downloaded holds zeros.
    void readsCardDownload_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<qlonglong>("expected"); // -1: none
        QTest::newRow("2001-09-09 01:46:40") << QByteArray("3b9aca00") << 1000000000LL;
        QTest::newRow("last storable second") << QByteArray("ffffffff") << 4294967295LL;
        QTest::newRow("never downloaded") << QByteArray("00000000") << -1LL;
    }
    void readsCardDownload()
    {
        QFETCH(QByteArray, stored);
        QFETCH(qlonglong, expected);
        auto card = fakepcsc::makeDriverCard({});
        card->setFile(fakepcsc::tachographAid(), {0x05, 0x0E}, bytes(stored));
        insertOnly(card);
        StreamCapture out(std::cout);
        tvxcard::DriverCard driverCard(connectCard());
        fakepcsc::clearTransmitted();
        auto const time = driverCard.readLastDownloadTime();
        QCOMPARE(fakepcsc::transmitted().size(), std::size_t(2));
        QCOMPARE(toHex(fakepcsc::transmitted()[0]), QByteArray("00a4020c02050e"));
        if (expected < 0) {
            QVERIFY(!time);
        } else {
            QVERIFY(time);
            QCOMPARE(
                qlonglong(std::chrono::duration_cast<seconds>(time->time_since_epoch()).count()),
                expected);
        }
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
    }

    void timeTooLargeSendsNothing()
    {
        insertOnly(fakepcsc::makeDriverCard({}));
        StreamCapture out(std::cout);
        tvxcard::DriverCard driverCard(connectCard());
        fakepcsc::clearTransmitted();
        QString message;
        QCOMPARE(
            thrownClass([&] { driverCard.updateLastDownloadTime(at(4294967296LL)); }, &message),
            QString("runtime_error"));
        QCOMPARE(message, "tvxcard::time::nowToCardFormat(): Current time too large to store as "
                          "timestamp on card");
        QVERIFY(fakepcsc::transmitted().empty());
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
    }

    void refusedWrites_data()
    {
        QTest::addColumn<QByteArray>("commandPrefix");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expectedMessage");
        QTest::newRow("update refused")
            << QByteArray("00d6") << QByteArray("6982")
            << "pcsc_cpp_tvx::fs::updateEFBinary(): Failed to update EF: Smartcard returned "
               "error (SW1: 0x69, SW2: 0x82)";
        QTest::newRow("EF missing")
            << QByteArray("00a4020c02050e") << QByteArray("6a82")
            << "pcsc_cpp_tvx::fs::selectEFUnderDF(): Failed to select EF: Smartcard returned "
               "error (SW1: 0x6a, SW2: 0x82, bytes: 6a82)";
    }
    void refusedWrites()
    {
        QFETCH(QByteArray, commandPrefix);
        QFETCH(QByteArray, answer);
        QFETCH(QString, expectedMessage);
        auto card = fakepcsc::makeDriverCard({});
        card->overrideAnswer(bytes(commandPrefix), bytes(answer));
        insertOnly(card);
        StreamCapture out(std::cout);
        tvxcard::DriverCard driverCard(connectCard());
        QString message;
        QCOMPARE(thrownClass([&] { driverCard.updateLastDownloadTime(at(1000000000)); }, &message),
                 QString("runtime_error"));
        QCOMPARE(message, expectedMessage);
        QCOMPARE(toHex(card->file(fakepcsc::tachographAid(), {0x05, 0x0E})),
                 QByteArray("00000000"));
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
    }
};

QTEST_APPLESS_MAIN(TestCardTime)
#include "test_card_time.moc"
