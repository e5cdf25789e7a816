/*
 * Table tests for parseServerAddress. Accepted text must yield an address whose URL authority and
 * connect target match the row. Refused text must yield an empty result. The accepted rows show
 * that the authority keeps the text as given, trimmed and percent-encoded, while the connect
 * target always carries a port, 21 when none is given.
 */
#include "serveraddress.h"

#include <QTest>

using namespace tachyra;

class TestServerAddress : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("authority");
        QTest::addColumn<QString>("connectTarget");
        // Without a port, only the connect target gains ":21".
        QTest::newRow("name") << "ftp.firma.de"
                              << "ftp.firma.de"
                              << "ftp.firma.de:21";
        QTest::newRow("name with port") << "ftp.firma.de:2121"
                                        << "ftp.firma.de:2121"
                                        << "ftp.firma.de:2121";
        // A trailing dot is kept in both forms, not stripped.
        QTest::newRow("trailing dot") << "ftp.firma.de."
                                      << "ftp.firma.de."
                                      << "ftp.firma.de.:21";
        QTest::newRow("trailing dot and port") << "ftp.firma.de.:990"
                                               << "ftp.firma.de.:990"
                                               << "ftp.firma.de.:990";
        QTest::newRow("IPv4 with port") << "127.0.0.1:2121"
                                        << "127.0.0.1:2121"
                                        << "127.0.0.1:2121";
        // IPv6 stays in brackets, and the port goes after the closing bracket.
        QTest::newRow("IPv6") << "[::1]"
                              << "[::1]"
                              << "[::1]:21";
        QTest::newRow("IPv6 with port") << "[2001:db8::7]:65535"
                                        << "[2001:db8::7]:65535"
                                        << "[2001:db8::7]:65535";
        // Surrounding blanks are trimmed, and an explicit :21 stays in the authority.
        QTest::newRow("surrounding blanks") << "  ftp.firma.de:21 "
                                            << "ftp.firma.de:21"
                                            << "ftp.firma.de:21";
        // The authority carries the UTF-8 bytes of ü percent-encoded (C3 BC) for use in a URL; the
        // connect target keeps the Unicode name.
        QTest::newRow("umlaut name encoded") << "müller.de"
                                             << "m%C3%BCller.de"
                                             << "müller.de:21";
    }
    void accepted()
    {
        QFETCH(QString, text);
        QFETCH(QString, authority);
        QFETCH(QString, connectTarget);
        const auto address = parseServerAddress(text);
        // The result is tested for presence before it is dereferenced.
        QVERIFY(address);
        QCOMPARE(address->urlAuthority(), authority);
        QCOMPARE(address->connectTarget(), connectTarget);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        // The port must lie between 1 and 65535: 65535 is accepted above, while 0 and 99999 are
        // refused.
        QTest::newRow("port too large") << "127.0.0.1:99999";
        QTest::newRow("port zero") << "ftp.firma.de:0";
        QTest::newRow("empty port") << "ftp.firma.de:";
        QTest::newRow("port not a number") << "ftp.firma.de:ftp";
        // Only plain digits count as a port, so a sign is refused.
        QTest::newRow("signed port") << "ftp.firma.de:+21";
        QTest::newRow("IPv6 without brackets") << "::1";
        QTest::newRow("IPv6 bracket not closed") << "[::1:21";
        // Brackets are for IPv6 only; an IPv4 address inside them is refused.
        QTest::newRow("IPv4 in brackets") << "[127.0.0.1]";
        QTest::newRow("text after bracket") << "[::1]x";
        QTest::newRow("IPv6 zone id") << "[fe80::1%eth0]";
        // Only a host with an optional port is accepted: a scheme, a path or a login part is
        // refused.
        QTest::newRow("scheme") << "ftp://ftp.firma.de";
        QTest::newRow("path") << "ftp.firma.de/upload";
        QTest::newRow("login inside") << "user@ftp.firma.de";
        QTest::newRow("blank inside") << "ftp firma.de";
        QTest::newRow("empty label") << "ftp..firma.de";
        QTest::newRow("only a dot") << ".";
        QTest::newRow("leading dot") << ".firma.de";
        // A percent sign is refused on input; encoding happens only on output, as in the umlaut
        // row.
        QTest::newRow("percent") << "ftp%2Efirma.de";
    }
    void refused()
    {
        QFETCH(QString, text);
        QVERIFY(!parseServerAddress(text));
    }
};

QTEST_APPLESS_MAIN(TestServerAddress)
#include "test_serveraddress.moc"
