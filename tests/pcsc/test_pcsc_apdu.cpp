/*
 * Checks pcsc_cpp's APDU helpers with data-driven QtTest cases. They cover bytes2hexstr, the bytes
 * that CommandApdu::toBytes() produces for header, Lc, data and Le, and the messages it throws for
 * an Le or data that is too large. ResponseApdu::fromBytes() is checked for splitting off the
 * status bytes. The bytes() and toHex() helpers convert between hex text and byte_vector, so the
 * expectations are written as hex.
 */
#include <pcsc-cpp/pcsc-cpp.h>

#include <QtTest>

using pcsc_cpp::byte_vector;
using pcsc_cpp::CommandApdu;
using pcsc_cpp::ResponseApdu;

namespace {
byte_vector bytes(QByteArray const& hex)
{
    QByteArray const raw = QByteArray::fromHex(hex);
    return byte_vector(raw.begin(), raw.end());
}
QByteArray toHex(byte_vector const& b)
{
    // QByteArray::toHex() writes lowercase, which is why the expected hex in this file is
    // lowercase.
    return QByteArray(reinterpret_cast<char const*>(b.data()), qsizetype(b.size())).toHex();
}
} // namespace

class TestApdu final : public QObject
{
    Q_OBJECT

private slots:
    void hexString_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QByteArray() << "";
        // Uppercase input must come out lowercase.
        QTest::newRow("status") << QByteArray("6A82") << "6a82";
        QTest::newRow("edges") << QByteArray("00FF0A") << "00ff0a";
    }
    void hexString()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(pcsc_cpp::bytes2hexstr(bytes(input))), expected);
    }

    void encoding_data()
    {
        QTest::addColumn<int>("le");
        QTest::addColumn<int>("dataLength");
        QTest::addColumn<QByteArray>("expectedHead"); // header, Lc
        QTest::addColumn<QByteArray>("expectedTail"); // Le
        QTest::addColumn<int>("expectedSize");
        int const none = CommandApdu::LE_NOT_PRESENT;
        // The command header is always 00 B0 01 02. Lc is the data length and follows the header
        // only when there is data; Le is one trailing byte. For "data and le": 4 header bytes, Lc
        // 02, 2 data bytes and Le 80 make 8 bytes. For "data 255": 4 + 1 + 255 = 260.
        QTest::newRow("case 1") << none << 0 << QByteArray("00b00102") << QByteArray() << 4;
        QTest::newRow("le 1") << 1 << 0 << QByteArray("00b00102") << QByteArray("01") << 5;
        QTest::newRow("le 255") << 255 << 0 << QByteArray("00b00102") << QByteArray("ff") << 5;
        // An Le of 256 does not fit in one byte and must be encoded as 00.
        QTest::newRow("le 256 as 00")
            << 256 << 0 << QByteArray("00b00102") << QByteArray("00") << 5;
        QTest::newRow("data 2") << none << 2 << QByteArray("00b0010202") << QByteArray() << 7;
        QTest::newRow("data and le")
            << 128 << 2 << QByteArray("00b0010202") << QByteArray("80") << 8;
        QTest::newRow("data 255") << none << 255 << QByteArray("00b00102ff") << QByteArray() << 260;
    }
    void encoding()
    {
        QFETCH(int, le);
        QFETCH(int, dataLength);
        QFETCH(QByteArray, expectedHead);
        QFETCH(QByteArray, expectedTail);
        QFETCH(int, expectedSize);
        // The data bytes are 1, 2, 3 and so on, so a shifted or truncated copy would not compare
        // equal.
        byte_vector data(static_cast<std::size_t>(dataLength));
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<unsigned char>(i + 1);
        }
        CommandApdu const command{0x00, 0xB0, 0x01, 0x02, static_cast<std::uint16_t>(le), data};
        byte_vector const encoded = command.toBytes();
        QCOMPARE(int(encoded.size()), expectedSize);
        // The hex length halved gives the byte count, e.g. "00b0010202" is 10 characters, so 5
        // bytes.
        QCOMPARE(toHex(byte_vector(encoded.begin(), encoded.begin() + expectedHead.size() / 2)),
                 expectedHead);
        // Whatever lies between head and tail must be exactly the data; it is empty for rows
        // without data.
        byte_vector const sentData(encoded.begin() + expectedHead.size() / 2,
                                   encoded.end() - expectedTail.size() / 2);
        QVERIFY(sentData == data);
        QCOMPARE(toHex(byte_vector(encoded.end() - expectedTail.size() / 2, encoded.end())),
                 expectedTail);
    }

    void encodingRejects_data()
    {
        QTest::addColumn<int>("le");
        QTest::addColumn<int>("dataLength");
        QTest::addColumn<QString>("message");
        QTest::newRow("le 257") << 257 << 0 << "LE larger than response size";
        QTest::newRow("le 0xFFFE") << 0xFFFE << 0 << "LE larger than response size";
        QTest::newRow("data 256") << int(CommandApdu::LE_NOT_PRESENT) << 256
                                  << "Command chaining not supported";
        // With both too much data and an Le that is too large, the chaining message is expected,
        // so the data length is checked first.
        QTest::newRow("data 256 before le") << 257 << 256 << "Command chaining not supported";
    }
    void encodingRejects()
    {
        QFETCH(int, le);
        QFETCH(int, dataLength);
        QFETCH(QString, message);
        CommandApdu const command{0x00,
                                  0xD6,
                                  0x00,
                                  0x00,
                                  static_cast<std::uint16_t>(le),
                                  byte_vector(std::size_t(dataLength), 0xAA)};
        try {
            command.toBytes();
            QFAIL("no exception");
        } catch (std::invalid_argument const& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }

    void responseFromBytes()
    {
        // Two bytes give only the status words and no data; 6A 82 must not count as OK.
        ResponseApdu const onlyStatus = ResponseApdu::fromBytes(bytes("6a82"));
        QCOMPARE(onlyStatus.sw1, 0x6A);
        QCOMPARE(onlyStatus.sw2, 0x82);
        QVERIFY(onlyStatus.data.empty());
        QVERIFY(!onlyStatus.isOK());

        // The last two bytes, 90 00, are the status; the rest is data, and toBytes() must give the
        // original bytes back.
        ResponseApdu const withData = ResponseApdu::fromBytes(bytes("0102039000"));
        QVERIFY(withData.isOK());
        QCOMPARE(toHex(withData.data), QByteArray("010203"));
        QCOMPARE(toHex(withData.toBytes()), QByteArray("0102039000"));

        // Zero and one byte are both too short to hold the status.
        for (QByteArray const& tooShort : {QByteArray(), QByteArray("90")}) {
            try {
                ResponseApdu::fromBytes(bytes(tooShort));
                QFAIL("no exception");
            } catch (std::invalid_argument const& e) {
                QCOMPARE(QString::fromUtf8(e.what()),
                         "Need at least 2 bytes for creating ResponseApdu");
            }
        }
    }
};

// No QCoreApplication is needed, because these tests use no event loop.
QTEST_APPLESS_MAIN(TestApdu)
#include "test_pcsc_apdu.moc"
