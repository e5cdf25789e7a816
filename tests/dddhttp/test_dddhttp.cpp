// The HTTP layer's small decisions: loopback origins, the Bearer credential, the constant-time
// comparison, media types and the access-log line; and the connection limits of its listeners
// under a real QHttpServer with small limits.

#include <dddhttp/accesslog.h>
#include <dddhttp/cappedserver.h>
#include <dddhttp/cors.h>
#include <dddhttp/requestheaders.h>

#include <QHttpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QtTest>

namespace {

// One request of about `size` bytes (padded with a header), asking to keep the connection.
QByteArray getRequest(int size)
{
    // The fixed prefix is 64 bytes: 16 for the request line, 17 for Host, 24 for Connection and 7
    // for "X-Pad: ".
    QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\nX-Pad: ";
    // The padding fills what is left after the prefix and the 4 closing bytes "\r\n\r\n". For size
    // 400 that is 400 - 64 - 4 = 332 bytes of 'p', giving exactly 400 bytes. Below 68, qMax holds
    // the padding at zero and the request stays 68 bytes, longer than asked.
    request += QByteArray(qMax(0, size - int(request.size()) - 4), 'p') + "\r\n\r\n";
    return request;
}

} // namespace

// Data-driven QtTest cases: each _data slot adds named rows, and QFETCH in the slot of the same
// name runs the check once per row.
class TestDddHttp final : public QObject
{
    Q_OBJECT

private slots:
    void loopbackOrigin_data()
    {
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("localhost with port") << QByteArray("http://localhost:8080") << true;
        QTest::newRow("127.0.0.1 with port") << QByteArray("http://127.0.0.1:43117") << true;
        QTest::newRow("highest port") << QByteArray("http://localhost:65535") << true;
        QTest::newRow("default port") << QByteArray("http://localhost") << true;
        QTest::newRow("port above range") << QByteArray("http://localhost:65536") << false;
        QTest::newRow("port 0") << QByteArray("http://localhost:0") << false;
        QTest::newRow("leading zero") << QByteArray("http://localhost:08080") << false;
        QTest::newRow("empty port") << QByteArray("http://localhost:") << false;
        QTest::newRow("https") << QByteArray("https://localhost:8080") << false;
        QTest::newRow("longer host") << QByteArray("http://localhost.example.com") << false;
        QTest::newRow("host suffix") << QByteArray("http://localhostx:80") << false;
        QTest::newRow("user info") << QByteArray("http://localhost:80@example.com") << false;
        QTest::newRow("path") << QByteArray("http://localhost:80/") << false;
        QTest::newRow("other loopback") << QByteArray("http://127.0.0.2:80") << false;
        QTest::newRow("other host") << QByteArray("http://example.com") << false;
        QTest::newRow("null origin") << QByteArray("null") << false;
        QTest::newRow("none") << QByteArray() << false;
        QTest::newRow("upper case") << QByteArray("http://LOCALHOST:80") << false;
    }
    void loopbackOrigin()
    {
        QFETCH(QByteArray, origin);
        QFETCH(bool, allowed);
        QCOMPARE(dddhttp::isLoopbackOrigin(origin), allowed);
    }

    void bearer_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("credential");
        // The scheme word is matched without regard to case and must be followed by at least one
        // blank. Blanks around the scheme and the credential are dropped.
        QTest::newRow("plain") << QByteArray("Bearer abc") << QByteArray("abc");
        QTest::newRow("scheme case") << QByteArray("bEARER abc") << QByteArray("abc");
        QTest::newRow("blanks") << QByteArray("  Bearer   abc  ") << QByteArray("abc");
        QTest::newRow("basic") << QByteArray("Basic abc") << QByteArray();
        QTest::newRow("no credential") << QByteArray("Bearer ") << QByteArray();
        QTest::newRow("no blank") << QByteArray("Bearerabc") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void bearer()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, credential);
        const QByteArray got = dddhttp::bearerCredential(header);
        QCOMPARE(got, credential);
        // A rejected header must give a null array, not merely an empty one, so a caller can tell
        // "no credential" apart with isNull().
        QCOMPARE(got.isNull(), credential.isNull());
    }

    void constantTimeEquals_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << QByteArray("abcdef") << QByteArray("abcdef") << true;
        // An empty array and a null one must count as equal.
        QTest::newRow("both empty") << QByteArray("") << QByteArray() << true;
        QTest::newRow("last differs") << QByteArray("abcdef") << QByteArray("abcdeg") << false;
        QTest::newRow("first differs") << QByteArray("abcdef") << QByteArray("bbcdef") << false;
        QTest::newRow("prefix") << QByteArray("abc") << QByteArray("abcdef") << false;
        QTest::newRow("case") << QByteArray("abc") << QByteArray("ABC") << false;
    }
    void constantTimeEquals()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        QCOMPARE(dddhttp::constantTimeEquals(a, b), equal);
        // Both argument orders are checked, because the result must not depend on which side holds
        // the expected value.
        QCOMPARE(dddhttp::constantTimeEquals(b, a), equal);
    }

    void mediaType_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("plain") << QByteArray("application/octet-stream")
                               << QByteArray("application/octet-stream");
        // Surrounding blanks, parameters after ';' and upper case are all removed, leaving the
        // bare lower-case type.
        QTest::newRow("parameter and case") << QByteArray(" Application/Octet-Stream ; x=1")
                                            << QByteArray("application/octet-stream");
        // A missing header gives an empty type rather than a failure.
        QTest::newRow("missing") << QByteArray() << QByteArray("");
    }
    void mediaType()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, type);
        QCOMPARE(dddhttp::mediaType(header), type);
    }

    // Control characters and the query (where a key could sit) never reach the log.
    void accessLogLine_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("line");
        // The duration argument 1500 shows as "1.5 ms", so it is printed divided by a thousand
        // with one decimal. The 12 is printed as the byte count.
        QTest::newRow("plain") << QUrl("https://h/json") << "POST /json 200 12 bytes 1.5 ms";
        QTest::newRow("query dropped")
            << QUrl("https://h/json?ddd-parser-api-key=secret") << "POST /json 200 12 bytes 1.5 ms";
        QTest::newRow("line break encoded")
            << QUrl("https://h/a%0AGET%20/x") << "POST /a%0AGET%20/x 200 12 bytes 1.5 ms";
        // A 300-character path is cut to its first 200 characters ("/" and 199 'a') followed by
        // "...".
        QTest::newRow("long path cut") << QUrl("https://h/" + QString(300, 'a'))
                                       << "POST /" + QString(199, 'a') + "... 200 12 bytes 1.5 ms";
    }
    void accessLogLine()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, line);
        QCOMPARE(dddhttp::accessLogLine(QHttpServerRequest::Method::Post, url, 200, 12, 1500),
                 line);
    }

    // A connection sending more than the limit without an answer is cut before it is answered;
    // an idle one is closed; answered keep-alive requests reset the count.
    void connectionLimits()
    {
        QHttpServer server;
        server.route("/", [] { return "ok"; });
        // The listener is made without a parent and handed to the server by bind() below. The pair
        // of numbers sets its small limits.
        auto* listener = new dddhttp::CappedTcpServer(nullptr, {1000, 300});
        // Port 0 lets the system choose a free port, which serverPort() reports once listen() has
        // succeeded.
        QVERIFY(listener->listen(QHostAddress::LocalHost, 0));
        server.bind(listener);
        const quint16 port = listener->serverPort();

        QTcpSocket keptAlive;
        keptAlive.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(keptAlive.waitForConnected(5000));
        // Four 400-byte requests, each answered before the next is sent, add up to 1600 bytes on
        // one connection. The connection must still be open afterwards.
        for (int i = 0; i < 4; ++i) {
            keptAlive.write(getRequest(400));
            // QTRY_VERIFY spins the event loop while it waits. Server and client share this
            // thread, so this is what lets the server read and answer.
            QTRY_VERIFY(keptAlive.bytesAvailable() > 0);
            QVERIFY(keptAlive.readAll().startsWith("HTTP/1.1 200"));
        }
        QCOMPARE(keptAlive.state(), QAbstractSocket::ConnectedState);

        QTcpSocket flooding;
        flooding.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(flooding.waitForConnected(5000));
        // The whole 5000-byte body is sent at once without waiting, so nothing is answered before
        // the listener acts.
        flooding.write("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5000\r\n\r\n" +
                       QByteArray(5000, 'x'));
        QTRY_COMPARE(flooding.state(), QAbstractSocket::UnconnectedState);
        // No status line arrived, so the connection was closed before any answer was written, not
        // refused with an HTTP error.
        QVERIFY(!flooding.readAll().startsWith("HTTP"));

        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(idle.waitForConnected(5000));
        // This socket sends nothing, and the server must close it within 5 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(idle.state(), QAbstractSocket::UnconnectedState, 5000);
    }
};

// Builds a main without a GUI that still runs the event loop the QTRY macros rely on.
QTEST_GUILESS_MAIN(TestDddHttp)
#include "test_dddhttp.moc"
