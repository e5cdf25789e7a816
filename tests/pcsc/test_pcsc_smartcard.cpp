#include "errorclass.h"

#include <fakepcsc.h>
#include <pcsc-cpp/pcsc-cpp.h>

#include <QtTest>

using fakepcsc::Bytes;
using pcsc_cpp::CommandApdu;
using pcsc_cpp::SmartCard;

namespace {

char const* const READER = "Fake Reader 00 00";

Bytes bytes(QByteArray const& hex)
{
    QByteArray const raw = QByteArray::fromHex(hex);
    return Bytes(raw.begin(), raw.end());
}

QByteArray toHex(Bytes const& b)
{
    return QByteArray(reinterpret_cast<char const*>(b.data()), qsizetype(b.size())).toHex();
}

std::unique_ptr<SmartCard> connectCard()
{
    auto context = std::make_shared<pcsc_cpp::Context>();
    return std::make_unique<SmartCard>(context, READER, Bytes{0x3B, 0x02, 0x14, 0x50});
}

// A card that answers every command with the given bytes and remembers what it got.
std::shared_ptr<fakepcsc::FunctionCard> constantCard(Bytes answer)
{
    return std::make_shared<fakepcsc::FunctionCard>([answer](Bytes const&) { return answer; });
}

// Inserts a card that expects the script's commands and gives its answers, in pairs
// (command, answer, command, answer, ...).
std::shared_ptr<fakepcsc::ScriptedCard> insertScriptedCard(QStringList const& script)
{
    auto scripted = std::make_shared<fakepcsc::ScriptedCard>();
    for (int i = 0; i + 1 < script.size(); i += 2) {
        scripted->expect(script[i].toStdString(), script[i + 1].toStdString());
    }
    fakepcsc::insertCard(READER, {0x3B}, scripted);
    return scripted;
}

} // namespace

class TestPcscSmartCard final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        fakepcsc::reset();
        fakepcsc::addReader(READER);
    }

    void connectsSharedAndLeavesCardOnDisconnect_data()
    {
        QTest::addColumn<unsigned long>("activeProtocol");
        QTest::addColumn<int>("expectedProtocol");
        QTest::newRow("T0") << fakepcsc::protocol::T0 << int(SmartCard::Protocol::T0);
        QTest::newRow("T1") << fakepcsc::protocol::T1 << int(SmartCard::Protocol::T1);
    }
    void connectsSharedAndLeavesCardOnDisconnect()
    {
        QFETCH(unsigned long, activeProtocol);
        QFETCH(int, expectedProtocol);
        fakepcsc::insertCard(READER, {0x3B, 0x02, 0x14, 0x50}, constantCard({0x90, 0x00}),
                             activeProtocol);
        {
            auto card = connectCard();
            QCOMPARE(int(card->protocol()), expectedProtocol);
            QVERIFY(card->atr() == (Bytes{0x3B, 0x02, 0x14, 0x50}));
            QCOMPARE(fakepcsc::lastConnect()->reader, std::string(READER));
            QCOMPARE(fakepcsc::lastConnect()->shareMode, 2UL);          // shared
            QCOMPARE(fakepcsc::lastConnect()->preferredProtocols, 3UL); // T0 | T1
            QCOMPARE(fakepcsc::lastControlCode(), std::optional<unsigned long>(0x42000D48));
            QCOMPARE(fakepcsc::openConnections(), 1UL);

            auto guard = card->beginTransaction();
            card->transmit({0x00, 0xB0, 0x00, 0x00, 1, {}});
            auto const header = fakepcsc::lastSendHeader();
            QVERIFY(header);
            QCOMPARE(header->first, activeProtocol);
            QCOMPARE(header->second, 8UL);
        }
        QCOMPARE(fakepcsc::openConnections(), 0UL);
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
        QCOMPARE(fakepcsc::lastDisconnectDisposition(), std::optional<unsigned long>(0));
        QCOMPARE(fakepcsc::lastEndTransactionDisposition(), std::optional<unsigned long>(0));
    }

    void otherProtocolIsRefusedAndDisconnected()
    {
        fakepcsc::insertCard(READER, {0x3B}, {}, fakepcsc::protocol::RAW);
        QString message;
        QCOMPARE(thrownClass([] { connectCard(); }, &message), QString("Error"));
        QVERIFY2(message.startsWith("Invalid card protocol: 4 in "), qPrintable(message));
        QVERIFY2(message.contains(locationSuffix("SmartCard.cpp", "convertToSmartCardProtocol")),
                 qPrintable(message));
        QCOMPARE(fakepcsc::openConnections(), 0UL);
    }

    // One table for the result-code rule; SCardConnect is the call that carries it here.
    void resultCodesBecomeExceptions_data()
    {
        QTest::addColumn<long>("code");
        QTest::addColumn<QString>("expectedClass");
        QTest::addColumn<QString>("expectedHex");
        using namespace fakepcsc::rc;
        QTest::newRow("no service") << NO_SERVICE << "ScardServiceNotRunningError"
                                    << "0x000000008010001d";
        QTest::newRow("service stopped") << SERVICE_STOPPED << "ScardServiceNotRunningError"
                                         << "0x000000008010001e";
        QTest::newRow("no readers") << NO_READERS_AVAILABLE << "ScardNoReadersError"
                                    << "0x000000008010002e";
        QTest::newRow("reader unavailable") << READER_UNAVAILABLE << "ScardNoReadersError"
                                            << "0x0000000080100017";
        QTest::newRow("no smartcard") << NO_SMARTCARD << "ScardNoCardError"
                                      << "0x000000008010000c";
        QTest::newRow("not ready") << NOT_READY << "ScardCardCommunicationFailedError"
                                   << "0x0000000080100010";
        QTest::newRow("invalid value") << INVALID_VALUE << "ScardCardCommunicationFailedError"
                                       << "0x0000000080100011";
        QTest::newRow("comm data lost") << COMM_DATA_LOST << "ScardCardCommunicationFailedError"
                                        << "0x000000008010002f";
        QTest::newRow("reset card") << RESET_CARD << "ScardCardCommunicationFailedError"
                                    << "0x0000000080100068";
        QTest::newRow("removed card") << REMOVED_CARD << "ScardCardRemovedError"
                                      << "0x0000000080100069";
        QTest::newRow("not transacted") << NOT_TRANSACTED << "ScardTransactionFailedError"
                                        << "0x0000000080100016";
        QTest::newRow("sharing violation") << SHARING_VIOLATION << "ScardError"
                                           << "0x000000008010000b";
        QTest::newRow("unresponsive card") << UNRESPONSIVE_CARD << "ScardError"
                                           << "0x0000000080100066";
        QTest::newRow("not a PC/SC code") << 0x12L << "ScardError"
                                          << "0x0000000000000012";
    }
    void resultCodesBecomeExceptions()
    {
        QFETCH(long, code);
        QFETCH(QString, expectedClass);
        QFETCH(QString, expectedHex);
        fakepcsc::insertCard(READER, {0x3B});
        fakepcsc::injectResult(fakepcsc::Call::Connect, code);
        QString message;
        QCOMPARE(thrownClass([] { connectCard(); }, &message), expectedClass);
        QVERIFY2(message.startsWith("SCardConnect returned " + expectedHex + " in "),
                 qPrintable(message));
        QVERIFY2(message.contains(locationSuffix("SmartCard.cpp", "connectToCard")),
                 qPrintable(message));
        QCOMPARE(fakepcsc::openConnections(), 0UL);
    }

    void failingFeatureQueryDoesNotStopTheConnection_data()
    {
        QTest::addColumn<long>("code");
        QTest::newRow("unsupported") << fakepcsc::rc::UNSUPPORTED_FEATURE;
        QTest::newRow("removed") << fakepcsc::rc::REMOVED_CARD;
        QTest::newRow("no service") << fakepcsc::rc::NO_SERVICE;
    }
    void failingFeatureQueryDoesNotStopTheConnection()
    {
        QFETCH(long, code);
        fakepcsc::insertCard(READER, {0x3B}, constantCard({0x90, 0x00}));
        fakepcsc::injectResult(fakepcsc::Call::Control, code);
        auto card = connectCard();
        auto guard = card->beginTransaction();
        QVERIFY(
            card->transmit({0x00, 0xA4, 0x02, 0x0C, CommandApdu::LE_NOT_PRESENT, {5, 1}}).isOK());
    }

    void featureListIsAccepted()
    {
        // Two well-formed entries and a truncated one: none of it may disturb the connection.
        fakepcsc::setFeatureList(bytes("060442330006"
                                       "12044233001"
                                       "2"
                                       "0a0442"));
        fakepcsc::insertCard(READER, {0x3B}, constantCard({0x90, 0x00}));
        auto card = connectCard();
        QCOMPARE(fakepcsc::openConnections(), 1UL);
    }

    void transmitNeedsATransaction()
    {
        fakepcsc::insertCard(READER, {0x3B}, constantCard({0x90, 0x00}));
        auto card = connectCard();
        QString message;
        CommandApdu const read{0x00, 0xB0, 0x00, 0x00, 16, {}};
        QCOMPARE(thrownClass([&] { card->transmit(read); }, &message), QString("logic_error"));
        QVERIFY(message.startsWith("Call SmartCard::transmit() inside a transaction in "));
        QVERIFY2(message.contains(locationSuffix("SmartCard.cpp", "transmit")),
                 qPrintable(message));
        {
            auto guard = card->beginTransaction();
            QVERIFY(card->isTransactionInProgress());
            QCOMPARE(fakepcsc::openTransactions(), 1UL);
            card->transmit(read);
        }
        QVERIFY(!card->isTransactionInProgress());
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
        QCOMPARE(thrownClass([&] { card->transmit(read); }), QString("logic_error"));
        QCOMPARE(fakepcsc::transmitted().size(), std::size_t(1));
    }

    void transactionFailures()
    {
        fakepcsc::insertCard(READER, {0x3B}, constantCard({0x90, 0x00}));
        auto card = connectCard();

        fakepcsc::injectResult(fakepcsc::Call::BeginTransaction, fakepcsc::rc::NOT_TRANSACTED);
        QString message;
        QCOMPARE(thrownClass([&] { card->beginTransaction(); }, &message),
                 QString("ScardTransactionFailedError"));
        QVERIFY2(message.contains(locationSuffix("SmartCard.cpp", "beginTransaction")),
                 qPrintable(message));
        QVERIFY(!card->isTransactionInProgress());

        // Ending may fail (card pulled meanwhile); the guard swallows it and clears the flag.
        fakepcsc::injectResult(fakepcsc::Call::EndTransaction, fakepcsc::rc::REMOVED_CARD);
        {
            auto guard = card->beginTransaction();
        }
        QVERIFY(!card->isTransactionInProgress());
        QCOMPARE(fakepcsc::callCount(fakepcsc::Call::EndTransaction), 1UL);
    }

    void commandBytesOnTheWire_data()
    {
        QTest::addColumn<int>("le");
        QTest::addColumn<int>("dataLength");
        QTest::addColumn<QByteArray>("expected"); // empty: must throw and send nothing
        int const none = CommandApdu::LE_NOT_PRESENT;
        QByteArray data255;
        for (int i = 0; i < 255; ++i) {
            data255 += QByteArray::number(0xA0 + i % 16, 16).rightJustified(2, '0');
        }
        QTest::newRow("le 255") << 255 << 0 << QByteArray("00b00000ff");
        QTest::newRow("le 256") << 256 << 0 << QByteArray("00b0000000");
        QTest::newRow("no le") << none << 0 << QByteArray("00b00000");
        QTest::newRow("le 257") << 257 << 0 << QByteArray();
        QTest::newRow("255 data bytes") << none << 255 << "00b00000ff" + data255;
        QTest::newRow("256 data bytes") << none << 256 << QByteArray();
    }
    void commandBytesOnTheWire()
    {
        QFETCH(int, le);
        QFETCH(int, dataLength);
        QFETCH(QByteArray, expected);
        fakepcsc::insertCard(READER, {0x3B}, constantCard({0x90, 0x00}));
        auto card = connectCard();
        auto guard = card->beginTransaction();
        Bytes data(static_cast<std::size_t>(dataLength));
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<unsigned char>(0xA0 + i % 16);
        }
        CommandApdu const command{0x00, 0xB0, 0x00, 0x00, static_cast<std::uint16_t>(le), data};
        if (expected.isEmpty()) {
            QCOMPARE(thrownClass([&] { card->transmit(command); }), QString("invalid_argument"));
            QVERIFY(fakepcsc::transmitted().empty());
            return;
        }
        card->transmit(command);
        QCOMPARE(fakepcsc::transmitted().size(), std::size_t(1));
        QCOMPARE(toHex(fakepcsc::transmitted().front()), expected);
    }

    void statusWordClasses_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<unsigned long>("protocol");
        QTest::addColumn<QString>("expectedClass"); // "nothing": returned as it is
        QTest::addColumn<QString>("expectedMessage");
        unsigned long const t1 = fakepcsc::protocol::T1;
        QTest::newRow("90 00 with data") << QByteArray("01029000") << t1 << "nothing"
                                         << "";
        QTest::newRow("6A 82 returned") << QByteArray("6a82") << t1 << "nothing"
                                        << "";
        QTest::newRow("69 85 returned") << QByteArray("6985") << t1 << "nothing"
                                        << "";
        QTest::newRow("63 C1 returned") << QByteArray("63c1") << t1 << "nothing"
                                        << "";
        QTest::newRow("64 00 returned") << QByteArray("6400") << t1 << "nothing"
                                        << "";
        QTest::newRow("67 00 returned") << QByteArray("6700") << t1 << "nothing"
                                        << "";
        QTest::newRow("6B 00 thrown") << QByteArray("6b00") << t1 << "Error"
                                      << "Error response: '6b00', protocol 2";
        QTest::newRow("62 83 thrown") << QByteArray("6283") << t1 << "Error"
                                      << "Error response: '6283', protocol 2";
        QTest::newRow("6D 00 on T0") << QByteArray("6d00") << fakepcsc::protocol::T0 << "Error"
                                     << "Error response: '6d00', protocol 1";
        QTest::newRow("data then 6F 00") << QByteArray("aabb6f00") << t1 << "Error"
                                         << "Error response: '6f00', protocol 2";
        QTest::newRow("6C 10 thrown") << QByteArray("6c10") << t1 << "Error"
                                      << "Wrong LE length (SW1=0x6C) in response, please set LE";
        QTest::newRow("one byte") << QByteArray("90") << t1 << "invalid_argument"
                                  << "Need at least 2 bytes for creating ResponseApdu";
        QTest::newRow("nothing") << QByteArray() << t1 << "invalid_argument"
                                 << "Need at least 2 bytes for creating ResponseApdu";
    }
    void statusWordClasses()
    {
        QFETCH(QByteArray, answer);
        QFETCH(unsigned long, protocol);
        QFETCH(QString, expectedClass);
        QFETCH(QString, expectedMessage);
        fakepcsc::insertCard(READER, {0x3B}, constantCard(bytes(answer)), protocol);
        auto card = connectCard();
        auto guard = card->beginTransaction();
        CommandApdu const command{0x00, 0xB0, 0x00, 0x00, 2, {}};
        if (expectedClass == "nothing") {
            pcsc_cpp::ResponseApdu const response = card->transmit(command);
            QCOMPARE(toHex(response.toBytes()), answer);
            return;
        }
        QString message;
        QCOMPARE(thrownClass([&] { card->transmit(command); }, &message), expectedClass);
        QVERIFY2(message.startsWith(expectedMessage), qPrintable(message));
        if (expectedClass == "Error") {
            QVERIFY2(message.contains(locationSuffix("SmartCard.cpp", "toResponse")),
                     qPrintable(message));
        }
    }

    void chainedAnswersAreCollected_data()
    {
        QTest::addColumn<QStringList>("script"); // command, answer, command, answer, ...
        QTest::addColumn<QByteArray>("expected");
        QByteArray const sixteen = "000102030405060708090a0b0c0d0e0f";
        QTest::newRow("61 10 then 16 bytes")
            << QStringList{"00 2A 9E 9A 80", "61 10", "00 C0 00 00 10", sixteen + "9000"}
            << sixteen + "9000";
        QTest::newRow("nested 61")
            << QStringList{"00 2A 9E 9A 80", "61 10",          "00 C0 00 00 10",
                           sixteen + "6105", "00 C0 00 00 05", "1112131415 9000"}
            << sixteen + "1112131415" + "9000";
        QTest::newRow("data before 61 kept")
            << QStringList{"00 2A 9E 9A 80", "AABB 61 02", "00 C0 00 00 02", "CCDD 9000"}
            << QByteArray("aabbccdd9000");
        QTest::newRow("61 00 asks for 256")
            << QStringList{"00 2A 9E 9A 80", "61 00", "00 C0 00 00 00", "0102 9000"}
            << QByteArray("01029000");
    }
    void chainedAnswersAreCollected()
    {
        QFETCH(QStringList, script);
        QFETCH(QByteArray, expected);
        auto const scripted = insertScriptedCard(script);
        auto card = connectCard();
        auto guard = card->beginTransaction();
        pcsc_cpp::ResponseApdu const response = card->transmit({0x00, 0x2A, 0x9E, 0x9A, 0x80, {}});
        QVERIFY2(scripted->done(), scripted->report().c_str());
        QCOMPARE(toHex(response.toBytes()), expected);
    }

    // A chain whose last GET RESPONSE fails is the card's failure, never a short success.
    void failedChainTailThrows_data()
    {
        QTest::addColumn<QStringList>("script");
        QByteArray const sixteen = "000102030405060708090a0b0c0d0e0f";
        QTest::newRow("6A 82 with data")
            << QStringList{"00 2A 9E 9A 80", "61 10", "00 C0 00 00 10", sixteen + "6a82"};
        QTest::newRow("69 85 without data")
            << QStringList{"00 2A 9E 9A 80", "61 10", "00 C0 00 00 10", "6985"};
        QTest::newRow("64 00 after a nested 61")
            << QStringList{"00 2A 9E 9A 80", "61 10",          "00 C0 00 00 10",
                           sixteen + "6105", "00 C0 00 00 05", "6400"};
    }
    void failedChainTailThrows()
    {
        QFETCH(QStringList, script);
        auto const scripted = insertScriptedCard(script);
        auto card = connectCard();
        auto guard = card->beginTransaction();
        QString message;
        QCOMPARE(thrownClass(
                     [&] {
                         card->transmit({0x00, 0x2A, 0x9E, 0x9A, 0x80, {}});
                     },
                     &message),
                 QString("Error"));
        QVERIFY2(scripted->done(), scripted->report().c_str());
        QString const tail = script.last().right(4);
        QVERIFY2(message.startsWith("GET RESPONSE: card ended the answer with '" + tail + "'"),
                 qPrintable(message));
    }

    void endlessChainIsCutOff()
    {
        fakepcsc::insertCard(READER, {0x3B}, constantCard({0x01, 0x61, 0x01}));
        auto card = connectCard();
        auto guard = card->beginTransaction();
        QString message;
        QCOMPARE(thrownClass(
                     [&] {
                         card->transmit({0x00, 0xB0, 0x00, 0x00, 1, {}});
                     },
                     &message),
                 QString("Error"));
        QVERIFY2(message.startsWith("GET RESPONSE: "), qPrintable(message));
        QVERIFY(fakepcsc::transmitted().size() < 300);
    }

    void answerLongerThanBuffer()
    {
        fakepcsc::insertCard(READER, {0x3B}, constantCard({0x90, 0x00}));
        auto card = connectCard();
        auto guard = card->beginTransaction();
        fakepcsc::overrideReceivedLength(259);
        QString message;
        QCOMPARE(thrownClass(
                     [&] {
                         card->transmit({0x00, 0xB0, 0x00, 0x00, 0x00, {}});
                     },
                     &message),
                 QString("Error"));
        QVERIFY2(message.startsWith("SCardTransmit: received more bytes than buffer size in "),
                 qPrintable(message));
        QVERIFY(message.contains(locationSuffix("SmartCard.cpp", "toResponse")));
    }

    void transmitFailuresAndRemovedCard()
    {
        fakepcsc::insertCard(READER, {0x3B}, constantCard({0x90, 0x00}));
        auto card = connectCard();
        auto guard = card->beginTransaction();
        CommandApdu const read{0x00, 0xB0, 0x00, 0x00, 1, {}};

        fakepcsc::injectResult(fakepcsc::Call::Transmit, fakepcsc::rc::COMM_DATA_LOST);
        QString message;
        QCOMPARE(thrownClass([&] { card->transmit(read); }, &message),
                 QString("ScardCardCommunicationFailedError"));
        QVERIFY2(message.startsWith("SCardTransmit returned 0x000000008010002f in "),
                 qPrintable(message));
        QVERIFY(message.contains(locationSuffix("SmartCard.cpp", "transmitBytes")));

        QVERIFY(card->transmit(read).isOK());
        fakepcsc::removeCard(READER);
        QCOMPARE(thrownClass([&] { card->transmit(read); }), QString("ScardCardRemovedError"));
    }
};

QTEST_APPLESS_MAIN(TestPcscSmartCard)
#include "test_pcsc_smartcard.moc"
