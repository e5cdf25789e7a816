#include "cardtest.h"

#include <QtTest>

namespace fs = pcsc_cpp_tvx::fs;
using fakepcsc::Bytes;

namespace {

Bytes const AID{0xFF, 0x54, 0x41, 0x43, 0x48, 0x4F};

// A card whose selected EF holds `size` bytes of a known pattern.
std::shared_ptr<fakepcsc::FileSystemCard> cardWithFile(std::size_t size)
{
    auto card = std::make_shared<fakepcsc::FileSystemCard>();
    card->setFile(AID, {0x05, 0x04}, fakepcsc::filePattern({0x05, 0x04}, size));
    return card;
}

QStringList sentCommands()
{
    QStringList commands;
    for (Bytes const& command : fakepcsc::transmitted()) {
        commands << QString::fromLatin1(toHex(command));
    }
    return commands;
}

} // namespace

class TestCardFs final : public QObject
{
    Q_OBJECT

private slots:
    void readsInBlocks_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QStringList>("expectedReads");
        QTest::newRow("0 bytes") << 0 << QStringList{};
        QTest::newRow("143 bytes") << 143 << QStringList{"00b000008f"};
        QTest::newRow("255 bytes") << 255 << QStringList{"00b00000ff"};
        QTest::newRow("256 bytes") << 256 << QStringList{"00b00000ff", "00b000ff01"};
        QTest::newRow("600 bytes") << 600 << QStringList{"00b00000ff", "00b000ffff", "00b001fe5a"};
    }
    void readsInBlocks()
    {
        QFETCH(int, length);
        QFETCH(QStringList, expectedReads);
        auto fileCard = cardWithFile(1000);
        insertOnly(fileCard);
        auto card = connectCard();
        auto guard = card->beginTransaction();
        fs::selectAppletOrDF(*card, AID, guard);
        fs::selectEFUnderDF(*card, {0x05, 0x04}, guard);
        fakepcsc::clearTransmitted();

        Bytes const read = fs::readEFBinary(*card, guard, static_cast<unsigned long>(length));
        QCOMPARE(sentCommands(), expectedReads);
        Bytes const expected = fakepcsc::filePattern({0x05, 0x04}, std::size_t(length));
        QVERIFY(read == expected);
    }

    // The offset advances by what was asked for, and a wrong total ends the read.
    void shortOrMissingAnswers_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QStringList>("answers"); // one per READ BINARY, hex without status
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("expectedReads");
        QTest::addColumn<int>("reportedSize");
        QTest::newRow("200 of 255, then 1") << 256 << QStringList{QString(400, 'a'), "bb"} << "9000"
                                            << QStringList{"00b00000ff", "00b000ff01"} << 201;
        QTest::newRow("no data, 69 86")
            << 600 << QStringList{"", "", ""} << "6986"
            << QStringList{"00b00000ff", "00b000ffff", "00b001fe5a"} << 0;
        QTest::newRow("no data, 6A 82")
            << 10 << QStringList{""} << "6a82" << QStringList{"00b000000a"} << 0;
        // 200 + 56 = 256 bytes, but the second block's bytes would land at the wrong offsets.
        QTest::newRow("right total, wrong blocks")
            << 256 << QStringList{QString(400, 'a'), QString(112, 'b')} << "9000"
            << QStringList{"00b00000ff", "00b000ff01"} << 256;
    }
    void shortOrMissingAnswers()
    {
        QFETCH(int, length);
        QFETCH(QStringList, answers);
        QFETCH(QString, status);
        QFETCH(QStringList, expectedReads);
        QFETCH(int, reportedSize);
        auto next = std::make_shared<int>(0);
        insertOnly(std::make_shared<fakepcsc::FunctionCard>([=](Bytes const&) {
            QString const data = *next < answers.size() ? answers[*next] : QString();
            ++*next;
            return bytes((data + status).toLatin1());
        }));
        auto card = connectCard();
        auto guard = card->beginTransaction();
        QString message;
        QCOMPARE(thrownClass([&] { fs::readEFBinary(*card, guard, length); }, &message),
                 QString("Error"));
        QVERIFY2(message.startsWith(
                     "readBinary(): Invalid length: " + QString::number(reportedSize) + " in "),
                 qPrintable(message));
        QVERIFY2(message.contains(locationSuffix("readBinary.cpp", "readBinary")),
                 qPrintable(message));
        QCOMPARE(sentCommands(), expectedReads);
    }

    void readRejectsWhatCannotBeAddressed_data()
    {
        QTest::addColumn<unsigned long>("length");
        QTest::addColumn<unsigned long>("blockLength");
        QTest::newRow("block 0") << 10UL << 0UL;
        QTest::newRow("block 256") << 300UL << 256UL;
        // The last block would start at 0x8000, where P1's top bit means something else.
        QTest::newRow("offset 0x8000") << 0x8001UL << 0x80UL;
    }
    void readRejectsWhatCannotBeAddressed()
    {
        QFETCH(unsigned long, length);
        QFETCH(unsigned long, blockLength);
        insertOnly(cardWithFile(10));
        auto card = connectCard();
        auto guard = card->beginTransaction();
        QCOMPARE(thrownClass([&] { pcsc_cpp::readBinary(*card, length, blockLength); }),
                 QString("invalid_argument"));
        QVERIFY(fakepcsc::transmitted().empty());
    }

    void readAtTheLargestOffset()
    {
        auto fileCard = cardWithFile(0x8000);
        insertOnly(fileCard);
        auto card = connectCard();
        auto guard = card->beginTransaction();
        fs::selectAppletOrDF(*card, AID, guard);
        fs::selectEFUnderDF(*card, {0x05, 0x04}, guard);
        Bytes const read = pcsc_cpp::readBinary(*card, 0x8000, 0x80);
        QVERIFY(read == fakepcsc::filePattern({0x05, 0x04}, 0x8000));
        QCOMPARE(toHex(fakepcsc::transmitted().back()), QByteArray("00b07f8080"));
    }

    void selects_data()
    {
        QTest::addColumn<bool>("applet");
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("expectedCommand");
        QTest::addColumn<QString>("expectedClass");
        QTest::addColumn<QString>("expectedMessage");
        QTest::newRow("applet ok") << true << QByteArray("ff544143484f") << QByteArray("9000")
                                   << QByteArray("00a4040c06ff544143484f") << "nothing"
                                   << "";
        QTest::newRow("EF ok") << false << QByteArray("0520") << QByteArray("9000")
                               << QByteArray("00a4020c020520") << "nothing"
                               << "";
        QTest::newRow("applet missing")
            << true << QByteArray("ff544143484f") << QByteArray("6a82")
            << QByteArray("00a4040c06ff544143484f") << "runtime_error"
            << "pcsc_cpp_tvx::fs::selectApplet(): Failed to select Applet: Smartcard returned "
               "error (SW1: 0x6a, SW2: 0x82)";
        QTest::newRow("EF missing")
            << false << QByteArray("0520") << QByteArray("6a82") << QByteArray("00a4020c020520")
            << "runtime_error"
            << "pcsc_cpp_tvx::fs::selectEFUnderDF(): Failed to select EF: Smartcard returned "
               "error (SW1: 0x6a, SW2: 0x82, bytes: 6a82)";
        QTest::newRow("EF answer with data")
            << false << QByteArray("0502") << QByteArray("01ab6986") << QByteArray("00a4020c020502")
            << "runtime_error"
            << "pcsc_cpp_tvx::fs::selectEFUnderDF(): Failed to select EF: Smartcard returned "
               "error (SW1: 0x69, SW2: 0x86, bytes: 01ab6986)";
        QTest::newRow("90 01 is no success")
            << true << QByteArray("ff544143484f") << QByteArray("9001")
            << QByteArray("00a4040c06ff544143484f") << "runtime_error"
            << "pcsc_cpp_tvx::fs::selectApplet(): Failed to select Applet: Smartcard returned "
               "error (SW1: 0x90, SW2: 0x01)";
        QTest::newRow("62 83 thrown by transmit")
            << false << QByteArray("0520") << QByteArray("6283") << QByteArray("00a4020c020520")
            << "Error"
            << "Error response: '6283', protocol 2 in ";
    }
    void selects()
    {
        QFETCH(bool, applet);
        QFETCH(QByteArray, id);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, expectedCommand);
        QFETCH(QString, expectedClass);
        QFETCH(QString, expectedMessage);
        auto scripted = std::make_shared<fakepcsc::ScriptedCard>();
        scripted->expect(bytes(expectedCommand), bytes(answer));
        insertOnly(scripted);
        auto card = connectCard();
        auto guard = card->beginTransaction();
        QString message;
        QString const thrown = thrownClass(
            [&] {
                if (applet) {
                    fs::selectAppletOrDF(*card, bytes(id), guard);
                } else {
                    fs::selectEFUnderDF(*card, bytes(id), guard);
                }
            },
            &message);
        QVERIFY2(scripted->done(), scripted->report().c_str());
        QCOMPARE(thrown, expectedClass);
        if (expectedClass == "nothing") {
            return;
        }
        if (expectedClass == "runtime_error") {
            QCOMPARE(message, expectedMessage);
        } else {
            QVERIFY2(message.startsWith(expectedMessage), qPrintable(message));
        }
    }

    void updates_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expectedMessage"); // empty: succeeds
        QTest::newRow("4 bytes") << 4 << QByteArray("9000") << "";
        QTest::newRow("255 bytes") << 255 << QByteArray("9000") << "";
        QTest::newRow("256 bytes")
            << 256 << QByteArray()
            << "pcsc_cpp_tvx::fs::updateEFBinary(): Failed to update EF: Data longer than 255 "
               "bytes not yet supported";
        QTest::newRow("refused")
            << 4 << QByteArray("6982")
            << "pcsc_cpp_tvx::fs::updateEFBinary(): Failed to update EF: Smartcard returned "
               "error (SW1: 0x69, SW2: 0x82)";
    }
    void updates()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, answer);
        QFETCH(QString, expectedMessage);
        Bytes data(static_cast<std::size_t>(size));
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<unsigned char>(i * 3);
        }
        auto scripted = std::make_shared<fakepcsc::ScriptedCard>();
        if (!answer.isEmpty()) {
            Bytes command{0x00, 0xD6, 0x00, 0x00, static_cast<unsigned char>(size)};
            command.insert(command.end(), data.begin(), data.end());
            scripted->expect(command, bytes(answer));
        }
        insertOnly(scripted);
        auto card = connectCard();
        auto guard = card->beginTransaction();
        QString message;
        QString const thrown =
            thrownClass([&] { fs::updateEFBinary(*card, data, guard); }, &message);
        QVERIFY2(scripted->done(), scripted->report().c_str());
        if (expectedMessage.isEmpty()) {
            QCOMPARE(thrown, QString("nothing"));
        } else {
            QCOMPARE(thrown, QString("runtime_error"));
            QCOMPARE(message, expectedMessage);
        }
    }
};

QTEST_APPLESS_MAIN(TestCardFs)
#include "test_card_fs.moc"
