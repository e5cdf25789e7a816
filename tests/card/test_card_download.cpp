#include "cardtest.h"

#include <QtTest>

using fakepcsc::Bytes;
using tvxcard::DriverCard;

namespace {

struct Download
{
    std::shared_ptr<fakepcsc::FileSystemCard> card;
    std::unique_ptr<DriverCard> driverCard;
};

Download connectDriverCard(fakepcsc::DriverCardContent const& content = {})
{
    Download download;
    download.card = fakepcsc::makeDriverCard(content);
    insertOnly(download.card);
    StreamCapture out(std::cout);
    download.driverCard = std::make_unique<DriverCard>(connectCard());
    return download;
}

} // namespace

class TestCardDownload final : public QObject
{
    Q_OBJECT

private slots:
    void entryInfo()
    {
        auto const info = tvxcard::parseDriverCardEntryInfo(bytes("0100000c1835d000c870"));
        QCOMPARE(int(info.noOfEventsPerType), 12);
        QCOMPARE(int(info.noOfFaultsPerType), 24);
        QCOMPARE(int(info.activityStructureLength), 13776);
        QCOMPARE(int(info.noOfCardVehicleRecords), 200);
        QCOMPARE(int(info.noOfCardPlaceRecords), 112);
        QCOMPARE(info.eventsDataLength, 1728UL);
        QCOMPARE(info.faultsDataLength, 1152UL);
        QCOMPARE(info.driverActivityDataLength, 13780UL);
        QCOMPARE(info.vehiclesUsedLength, 6202UL);
        QCOMPARE(info.placesLength, 1121UL);

        auto const largest = tvxcard::parseDriverCardEntryInfo(bytes("ffffffffffffffffffff"));
        QCOMPARE(largest.eventsDataLength, 255UL * 144);
        QCOMPARE(largest.driverActivityDataLength, 65539UL);
        QCOMPARE(largest.vehiclesUsedLength, 65535UL * 31 + 2);
        QCOMPARE(largest.placesLength, 2551UL);

        QCOMPARE(
            thrownClass([] { tvxcard::parseDriverCardEntryInfo(bytes("0100000c1835d000c8")); }),
            QString("out_of_range"));
    }

    void createTLV_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("expectedHeader"); // empty: must throw
        QTest::newRow("empty value") << 0 << 0 << QByteArray("0504000000");
        QTest::newRow("signature") << 128 << 1 << QByteArray("0504010080");
        QTest::newRow("13780 bytes") << 13780 << 0 << QByteArray("05040035d4");
        QTest::newRow("65535 bytes") << 65535 << 0 << QByteArray("050400ffff");
        QTest::newRow("65536 bytes") << 65536 << 0 << QByteArray();
    }
    void createTLV()
    {
        QFETCH(int, size);
        QFETCH(int, kind);
        QFETCH(QByteArray, expectedHeader);
        Bytes const value = fakepcsc::filePattern({0x05, 0x04}, std::size_t(size));
        if (expectedHeader.isEmpty()) {
            QString message;
            QCOMPARE(thrownClass(
                         [&] {
                             tvxcard::esm::createTLV({0x05, 0x04}, value, 0);
                         },
                         &message),
                     QString("runtime_error"));
            QCOMPARE(message, "tvxcard::esm::createTLV(): Cannot write length of data: too large");
            return;
        }
        Bytes const record =
            tvxcard::esm::createTLV({0x05, 0x04}, value, static_cast<unsigned char>(kind));
        QCOMPARE(record.size(), std::size_t(size) + 5);
        QCOMPARE(toHex(Bytes(record.begin(), record.begin() + 5)), expectedHeader);
        QVERIFY(Bytes(record.begin() + 5, record.end()) == value);
    }

    // The worked example: 12 events and 24 faults per type, activity structure 13776 bytes,
    // 200 vehicle and 112 place records. Every record must hold the EF's bytes, every signature
    // the card's signature of exactly those bytes.
    void fullDownload_data()
    {
        QTest::addColumn<bool>("signViaGetResponse");
        QTest::newRow("signature in the answer") << false;
        QTest::newRow("signature through GET RESPONSE") << true;
    }
    void fullDownload()
    {
        QFETCH(bool, signViaGetResponse);
        Download download = connectDriverCard();
        download.card->setSignatureViaGetResponse(signViaGetResponse);
        int progressCalls = 0;
        Bytes ddd;
        std::string log;
        {
            StreamCapture err(std::cerr);
            ddd = download.driverCard->downloadESMData([&] {
                ++progressCalls;
                // Called while the download's transaction is open.
                QCOMPARE(fakepcsc::openTransactions(), 1UL);
            });
            log = err.text();
        }
        QCOMPARE(ddd.size(), std::size_t(26493));
        QCOMPARE(progressCalls, DriverCard::DOWNLOAD_STEPS);
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
        QCOMPARE(toHex(Bytes(ddd.begin(), ddd.begin() + 5)), QByteArray("0002000019"));

        struct Expected
        {
            QByteArray fileId;
            int kind;
            std::size_t length;
        };
        std::vector<Expected> const expected{
            {"0002", 0, 25},   {"0005", 0, 8},   {"0501", 0, 10},    {"0501", 1, 128},
            {"c100", 0, 194},  {"c108", 0, 194}, {"0520", 0, 143},   {"0520", 1, 128},
            {"0521", 0, 53},   {"0521", 1, 128}, {"0502", 0, 1728},  {"0502", 1, 128},
            {"0503", 0, 1152}, {"0503", 1, 128}, {"0504", 0, 13780}, {"0504", 1, 128},
            {"0505", 0, 6202}, {"0505", 1, 128}, {"0506", 0, 1121},  {"0506", 1, 128},
            {"0507", 0, 19},   {"0507", 1, 128}, {"0508", 0, 46},    {"0508", 1, 128},
            {"0522", 0, 280},  {"0522", 1, 128},
        };
        auto const parsed = records(ddd);
        QCOMPARE(parsed.size(), expected.size());
        Bytes const aid = fakepcsc::tachographAid();
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            QCOMPARE(toHex(parsed[i].fileId), expected[i].fileId);
            QCOMPARE(parsed[i].kind, expected[i].kind);
            QCOMPARE(parsed[i].value.size(), expected[i].length);
            Bytes const content = download.card->file(aid, parsed[i].fileId);
            if (parsed[i].kind == 0) {
                QVERIFY2(parsed[i].value == content, qPrintable(QString::number(i)));
            } else {
                QVERIFY2(parsed[i].value == fakepcsc::FileSystemCard::signatureFor(content),
                         qPrintable(QString::number(i)));
            }
        }

        Bytes const activityHeader{0x05, 0x04, 0x00, 0x35, 0xD4};
        QVERIFY(std::search(ddd.begin(), ddd.end(), activityHeader.begin(), activityHeader.end()) !=
                ddd.end());

        QStringList const lines = QString::fromStdString(log).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 13);
        QCOMPARE(lines[0], QString("Downloading 0x0501, length: 10, signed: 1"));
        QCOMPARE(lines[3], QString("Downloading 0x0520, length: 143, signed: 1"));
        QCOMPARE(lines[7], QString("Downloading 0x0504, length: 13780, signed: 1"));
        QCOMPARE(lines[12], QString("Downloading 0x0522, length: 280, signed: 1"));
    }

    // Hash, reads, signature: nothing else may reach the card in between.
    void signedEntryCommandOrder()
    {
        Download download = connectDriverCard();
        auto guard = download.driverCard->smartCard().beginTransaction();
        fakepcsc::clearTransmitted();
        Bytes const entry = tvxcard::esm::downloadESMEntrySigned(download.driverCard->smartCard(),
                                                                 guard, {0x05, 0x06}, 1121);
        QCOMPARE(entry.size(), std::size_t(5 + 1121 + 5 + 128));
        QStringList sent;
        for (Bytes const& command : fakepcsc::transmitted()) {
            sent << QString::fromLatin1(toHex(command));
        }
        QStringList const expected{"00a4020c020506", "802a9000",   "00b00000ff", "00b000ffff",
                                   "00b001feff",     "00b002fdff", "00b003fc65", "002a9e9a80"};
        QCOMPARE(sent, expected);
    }

    void emptyProgressChangesNothing()
    {
        Download first = connectDriverCard();
        StreamCapture err(std::cerr);
        Bytes const withoutProgress = first.driverCard->downloadESMData({});
        int calls = 0;
        Bytes const withProgress = first.driverCard->downloadESMData([&] { ++calls; });
        QCOMPARE(calls, 16);
        QVERIFY(withoutProgress == withProgress);
    }

    void noPlaceRecords()
    {
        fakepcsc::DriverCardContent content;
        content.placeRecords = 0;
        Download download = connectDriverCard(content);
        StreamCapture err(std::cerr);
        Bytes const ddd = download.driverCard->downloadESMData();
        QCOMPARE(ddd.size(), std::size_t(26493 - 1120));
        auto const parsed = records(ddd);
        QCOMPARE(parsed.size(), std::size_t(26));
        QCOMPARE(toHex(parsed[18].fileId), QByteArray("0506"));
        QCOMPARE(parsed[18].kind, 0);
        QCOMPARE(parsed[18].value.size(), std::size_t(1));
        QCOMPARE(parsed[19].kind, 1);
        QCOMPARE(parsed[19].value.size(), std::size_t(128));
    }

    // EF ICC and EF IC that SELECT does not find: the download goes on with the bytes of the EF
    // selected before, under the requested identifiers.
    void iccAndIcNotSelectable()
    {
        fakepcsc::DriverCardContent content;
        content.iccAndIcSelectable = false;
        Download download = connectDriverCard(content);
        download.driverCard->downloadDriverID(); // leaves EF Identification selected
        StreamCapture err(std::cerr);
        Bytes const ddd = download.driverCard->downloadESMData();
        QCOMPARE(ddd.size(), std::size_t(26493));
        Bytes const identification = download.card->file(fakepcsc::tachographAid(), {0x05, 0x20});
        auto const parsed = records(ddd);
        QCOMPARE(toHex(parsed[0].fileId), QByteArray("0002"));
        QVERIFY(parsed[0].value == Bytes(identification.begin(), identification.begin() + 25));
        QCOMPARE(toHex(parsed[1].fileId), QByteArray("0005"));
        QVERIFY(parsed[1].value == Bytes(identification.begin(), identification.begin() + 8));
        QVERIFY(err.text().find("0002") == std::string::npos); // silent
    }

    void iccNotSelectableAndCurrentEfTooShort()
    {
        fakepcsc::DriverCardContent content;
        content.iccAndIcSelectable = false;
        Download download = connectDriverCard(content); // EF Application_Identification (10 bytes)
        StreamCapture err(std::cerr);
        int calls = 0;
        QString message;
        QCOMPARE(
            thrownClass([&] { download.driverCard->downloadESMData([&] { ++calls; }); }, &message),
            QString("Error"));
        QVERIFY2(message.startsWith("Error response: '6282'"), qPrintable(message));
        QCOMPARE(calls, 0);
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
    }

    // Any failure after the first two steps throws out of the download: no bytes, transaction
    // ended.
    void failuresAbortTheDownload_data()
    {
        QTest::addColumn<QByteArray>("commandPrefix");
        // Matching commands answered by the card first (the constructor's count too).
        QTest::addColumn<unsigned>("skip");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expectedClass");
        QTest::addColumn<QString>("expectedMessage"); // the message starts with this
        QTest::addColumn<int>("progressCalls");
        QString const signedPrefix =
            "tvxcard::esm::downloadESMEntrySigned(): Failed to download entry: ";
        QTest::newRow("hash refused")
            << QByteArray("802a9000") << 0u << QByteArray("6985") << "runtime_error"
            << signedPrefix + "Card did not accept hashing command (SW1: 0x69, SW2: 0x85, "
                              "bytes: 6985)"
            << 3;
        QTest::newRow("signing refused")
            << QByteArray("002a9e9a80") << 2u << QByteArray("6982") << "runtime_error"
            << signedPrefix + "Failed to sign (SW1: 0x69, SW2: 0x82, bytes: 6982)" << 7;
        QTest::newRow("short signature")
            << QByteArray("002a9e9a80") << 0u << QByteArray(128, 'a') + "9000"
            << "runtime_error"
            << signedPrefix + "Signature has unexpected size. Expected 128, got 64" << 3;
        QTest::newRow("EF missing")
            << QByteArray("00a4020c020504") << 0u << QByteArray("6a82") << "runtime_error"
            << "pcsc_cpp_tvx::fs::selectEFUnderDF(): Failed to select EF: Smartcard returned "
               "error (SW1: 0x6a, SW2: 0x82, bytes: 6a82)"
            << 10;
        QTest::newRow("certificate missing")
            << QByteArray("00a4020c02c108") << 0u << QByteArray("6a82") << "runtime_error"
            << "pcsc_cpp_tvx::fs::selectEFUnderDF(): Failed to select EF: Smartcard returned "
               "error (SW1: 0x6a, SW2: 0x82, bytes: 6a82)"
            << 5;
        QTest::newRow("read refused") << QByteArray("00b0") << 40u << QByteArray("6b00") << "Error"
                                      << "Error response: '6b00', protocol 2" << -1;
        QTest::newRow("application identification unreadable")
            << QByteArray("00b000000a") << 1u << QByteArray("6986") << "Error"
            << "readBinary(): Invalid length: 0" << 2;
    }
    void failuresAbortTheDownload()
    {
        QFETCH(QByteArray, commandPrefix);
        QFETCH(unsigned, skip);
        QFETCH(QByteArray, answer);
        QFETCH(QString, expectedClass);
        QFETCH(QString, expectedMessage);
        QFETCH(int, progressCalls);
        Download download = connectDriverCard();
        // Let the first `skip` matching commands through by answering them from the card.
        auto const prefix = bytes(commandPrefix);
        auto const card = download.card;
        auto seen = std::make_shared<unsigned>(0);
        auto const failing = std::make_shared<fakepcsc::FunctionCard>([=](Bytes const& command) {
            bool const matches = command.size() >= prefix.size() &&
                                 std::equal(prefix.begin(), prefix.end(), command.begin());
            if (matches && (*seen)++ == skip) {
                return bytes(answer);
            }
            return card->respond(command);
        });
        fakepcsc::reset();
        fakepcsc::addReader(CARD_READER);
        fakepcsc::insertCard(CARD_READER, CARD_ATR, failing);
        StreamCapture out(std::cout);
        DriverCard driverCard(connectCard());

        StreamCapture err(std::cerr);
        int calls = 0;
        Bytes result;
        QString message;
        QCOMPARE(
            thrownClass([&] { result = driverCard.downloadESMData([&] { ++calls; }); }, &message),
            expectedClass);
        QVERIFY2(message.startsWith(expectedMessage), qPrintable(message));
        QVERIFY(result.empty());
        if (progressCalls >= 0) {
            QCOMPARE(calls, progressCalls);
        } else {
            QVERIFY(calls < 16);
        }
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
    }

    void cardPulledDuringDownload()
    {
        Download download = connectDriverCard();
        StreamCapture err(std::cerr);
        // Pull the card at the 30th command of the download.
        auto count = std::make_shared<int>(0);
        fakepcsc::setHook([count](fakepcsc::Call call) {
            if (call == fakepcsc::Call::Transmit && ++*count == 30) {
                fakepcsc::removeCard(CARD_READER);
            }
        });
        QString message;
        QCOMPARE(thrownClass([&] { download.driverCard->downloadESMData(); }, &message),
                 QString("ScardCardRemovedError"));
        QVERIFY2(message.contains(locationSuffix("SmartCard.cpp", "transmitBytes")),
                 qPrintable(message));
        QCOMPARE(*count, 30);
        QCOMPARE(fakepcsc::callCount(fakepcsc::Call::EndTransaction), 2UL);
    }

    // A stated activity structure beyond what READ BINARY can address must not be read from
    // the wrong place: the download stops before asking for it.
    void activityDataBeyondReadBinaryRange()
    {
        fakepcsc::DriverCardContent content;
        content.activityStructureLength = 40000;
        Download download = connectDriverCard(content);
        StreamCapture err(std::cerr);
        fakepcsc::clearTransmitted();
        QCOMPARE(thrownClass([&] { download.driverCard->downloadESMData(); }),
                 QString("invalid_argument"));
        for (Bytes const& command : fakepcsc::transmitted()) {
            QVERIFY(!(command[1] == 0xB0 && (command[2] & 0x80)));
        }
    }
};

QTEST_APPLESS_MAIN(TestCardDownload)
#include "test_card_download.moc"
