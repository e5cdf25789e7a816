#include "cardtest.h"

#include <QtTest>

using fakepcsc::Bytes;
using tvxcard::DriverCard;
using tvxcard::DriverID;

namespace {

// EF Identification with the given raw fields (each padded or cut to its width with `fill`).
Bytes identification(QByteArray cardNumber, QByteArray surname, QByteArray firstNames)
{
    Bytes data = fakepcsc::makeIdentification("", "", "");
    auto const put = [&data](std::size_t offset, QByteArray const& field, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            data[offset + i] = i < std::size_t(field.size())
                                   ? static_cast<unsigned char>(field[qsizetype(i)])
                                   : ' ';
        }
    };
    put(1, cardNumber, 16);
    put(66, surname, 35);
    put(102, firstNames, 35);
    return data;
}

} // namespace

class TestCardIdentification final : public QObject
{
    Q_OBJECT

private slots:
    void names_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain") << QByteArray("Mustermann") << QByteArray("Mustermann");
        QTest::newRow("spaces folded and trimmed")
            << QByteArray("  Muster   Mann") << QByteArray("Muster Mann");
        QTest::newRow("single inner space kept")
            << QByteArray("de la Cruz") << QByteArray("de la Cruz");
        QTest::newRow("only spaces") << QByteArray(35, ' ') << QByteArray();
        QTest::newRow("full width, no padding")
            << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678")
            << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678");
        QTest::newRow("other fillers stay") << QByteArray("M\xFC"
                                                          "ller\x00\x00 ",
                                                          9)
                                            << QByteArray("M\xFC"
                                                          "ller\x00\x00",
                                                          8);
        QTest::newRow("tabs are not spaces") << QByteArray("\tA  B\t") << QByteArray("\tA B\t");
    }
    void names()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, expected);
        DriverID const id(identification("D000001234567800", raw, raw));
        QCOMPARE(QByteArray::fromStdString(id.getSurnames()), expected);
        QCOMPARE(QByteArray::fromStdString(id.getPrenames()), expected);
    }

    void cardNumbers_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("filtered");
        QTest::newRow("14 + space + digit")
            << QByteArray("DF000012345678 1") << QByteArray("DF0000123456781");
        QTest::newRow("lower case dropped")
            << QByteArray("Df00001234567801") << QByteArray("D00001234567801");
        QTest::newRow("punctuation and high bytes") << QByteArray("AB-12/\xC4\xD6.Z9\x01\x7F"
                                                                  "000")
                                                    << QByteArray("AB12Z9000");
        QTest::newRow("NUL kept raw, dropped filtered") << QByteArray("ABC\x00\x00\x00"
                                                                      "0000000000",
                                                                      16)
                                                        << QByteArray("ABC0000000000");
    }
    void cardNumbers()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, filtered);
        DriverID const id(identification(raw, "X", "Y"));
        QCOMPARE(QByteArray::fromStdString(id.getCardNum()), raw);
        QCOMPARE(id.getCardNum().size(), std::size_t(16));
        QCOMPARE(QByteArray::fromStdString(id.getFilteredCardNum()), filtered);
    }

    void wrongSize_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("142") << 142;
        QTest::newRow("144") << 144;
        QTest::newRow("0") << 0;
    }
    void wrongSize()
    {
        QFETCH(int, size);
        QString message;
        QCOMPARE(thrownClass([&] { DriverID(Bytes(std::size_t(size), ' ')); }, &message),
                 QString("runtime_error"));
        QCOMPARE(message, "tvxcard::DriverID::DriverID(): Cannot construct object: Wrong "
                          "card_data size: Expected 143 , got " +
                              QString::number(size));
    }

    void driverCardIsRecognised()
    {
        auto scripted = std::make_shared<fakepcsc::ScriptedCard>();
        scripted->expect("00 A4 04 0C 06 FF 54 41 43 48 4F", "90 00")
            .expect("00 A4 02 0C 02 05 01", "90 00")
            .expect("00 B0 00 00 0A", "01 00 00 0C 18 35 D0 00 C8 70 90 00");
        insertOnly(scripted);
        StreamCapture out(std::cout);
        DriverCard const driverCard(connectCard());
        QVERIFY2(scripted->done(), scripted->report().c_str());
        QCOMPARE(out.text(), std::string("tvxcard::DriverCard::DriverCard(): Card's ATR: "
                                         "3b9f96c00a\n"));
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
        QCOMPARE(fakepcsc::openConnections(), 1UL);
    }

    // Whatever goes wrong, the constructor throws and leaves no connection or transaction.
    void otherCardsAreRefused_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("expectedClass");
        QTest::addColumn<QString>("expectedStart");
        QTest::newRow("no tachograph application")
            << QStringList{"00 A4 04 0C 06 FF 54 41 43 48 4F", "6A 82"} << "runtime_error"
            << "pcsc_cpp_tvx::fs::selectApplet(): Failed to select Applet: Smartcard returned "
               "error (SW1: 0x6a, SW2: 0x82)";
        QTest::newRow("no EF Application_Identification")
            << QStringList{"00 A4 04 0C 06 FF 54 41 43 48 4F", "90 00", "00 A4 02 0C 02 05 01",
                           "6A 82"}
            << "runtime_error"
            << "pcsc_cpp_tvx::fs::selectEFUnderDF(): Failed to select EF: Smartcard returned "
               "error (SW1: 0x6a, SW2: 0x82, bytes: 6a82)";
        QTest::newRow("EF too short") << QStringList{"00 A4 04 0C 06 FF 54 41 43 48 4F",
                                                     "90 00",
                                                     "00 A4 02 0C 02 05 01",
                                                     "90 00",
                                                     "00 B0 00 00 0A",
                                                     "01 02 03 90 00"}
                                      << "Error"
                                      << "readBinary(): Invalid length: 3 in ";
        QTest::newRow("instruction not supported")
            << QStringList{"00 A4 04 0C 06 FF 54 41 43 48 4F", "6D 00"} << "Error"
            << "Error response: '6d00', protocol 2 in ";
    }
    void otherCardsAreRefused()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, expectedClass);
        QFETCH(QString, expectedStart);
        auto scripted = std::make_shared<fakepcsc::ScriptedCard>();
        for (int i = 0; i + 1 < script.size(); i += 2) {
            scripted->expect(script[i].toStdString(), script[i + 1].toStdString());
        }
        insertOnly(scripted);
        StreamCapture out(std::cout);
        QString message;
        QCOMPARE(thrownClass([] { DriverCard card(connectCard()); }, &message), expectedClass);
        QVERIFY2(message.startsWith(expectedStart), qPrintable(message));
        QVERIFY2(scripted->done(), scripted->report().c_str());
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
        QCOMPARE(fakepcsc::openConnections(), 0UL);
    }

    void cardPulledWhileChecking()
    {
        insertOnly(fakepcsc::makeDriverCard({}));
        fakepcsc::injectResult(fakepcsc::Call::Transmit, fakepcsc::rc::REMOVED_CARD, 1);
        StreamCapture out(std::cout);
        QCOMPARE(thrownClass([] { DriverCard card(connectCard()); }),
                 QString("ScardCardRemovedError"));
        QCOMPARE(fakepcsc::openConnections(), 0UL);
    }

    void downloadDriverIdReadsIdentificationOnly()
    {
        fakepcsc::DriverCardContent content;
        content.cardNumber = "DF000012345678 1";
        content.surname = "  von   Mustermann";
        content.firstNames = "Max  Peter";
        insertOnly(fakepcsc::makeDriverCard(content));
        StreamCapture out(std::cout);
        DriverCard driverCard(connectCard());
        fakepcsc::clearTransmitted();

        DriverID const id = driverCard.downloadDriverID();
        QCOMPARE(id.getSurnames(), std::string("von Mustermann"));
        QCOMPARE(id.getPrenames(), std::string("Max Peter"));
        QCOMPARE(id.getCardNum(), std::string("DF000012345678 1"));
        QCOMPARE(id.getFilteredCardNum(), std::string("DF0000123456781"));
        // The application stays selected from the constructor: no second SELECT by AID.
        QCOMPARE(fakepcsc::transmitted().size(), std::size_t(2));
        QCOMPARE(toHex(fakepcsc::transmitted()[0]), QByteArray("00a4020c020520"));
        QCOMPARE(toHex(fakepcsc::transmitted()[1]), QByteArray("00b000008f"));
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
    }
};

QTEST_APPLESS_MAIN(TestCardIdentification)
#include "test_card_identification.moc"
