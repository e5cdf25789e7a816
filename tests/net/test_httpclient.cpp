/*
 * Tests HttpClient and HttpFetch against one LocalHttpsServer that initTestCase() starts. It has
 * routes for a 300000-byte body, a 404, a body cut off halfway, an empty body and a server that
 * never answers. Each test builds its own client, and all but untrustedServerIsRefused trust only
 * the server's certificate. Every fetch is awaited with waitFinished(), which also fails when
 * finished() fires more than once. Downloads go into a fresh QTemporaryDir, and entries() checks
 * that only a completed target is left there and that a failure leaves the directory as it was.
 */
#include "httpclient.h"
#include "httpfetch.h"
#include "localhttpsserver.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using tachyra::net::FileCommit;
using tachyra::net::HttpClient;
using tachyra::net::HttpFetch;
using Mode = LocalHttpsServer::Route::Mode;

namespace {

QByteArray sha256Hex(const QByteArray& data)
{
    // Lowercase hex, the form the tests compare with sha256Hex() of a fetch and with the digest
    // passed to the check callback.
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

bool waitFinished(HttpFetch* fetch)
{
    QSignalSpy spy(fetch, &HttpFetch::finished);
    // A fetch that has already ended is not awaited, since its finished() is gone. Otherwise the
    // wait is capped at 20 s.
    if (fetch->result() == HttpFetch::Result::Pending && !spy.wait(20000))
        return false;
    // finished() must not come twice.
    QTest::qWait(50);
    // A count of 0 is allowed for a fetch that had already finished before the spy existed.
    return spy.count() <= 1;
}

QStringList entries(const QString& dir)
{
    // Hidden and System entries are included, so a leftover partial file with a dotted name still
    // shows up.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

} // namespace

class TestHttpClient : public QObject
{
    Q_OBJECT

    LocalHttpsServer m_server;
    QByteArray m_payload;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        // 300000 bytes cycling through a to z; for example i = 27 gives 27 % 26 = 1, which is 'b'.
        for (int i = 0; i < 300000; ++i)
            m_payload.append(char('a' + i % 26));
        m_server.setFile("/file.bin", m_payload);
        m_server.setRoute("/missing.bin", {404, "no such file\n"});
        m_server.setRoute("/cut.bin", {200, m_payload, Mode::CutOff});
        m_server.setRoute("/silent.bin", {200, {}, Mode::Silent});
        m_server.setFile("/empty.bin", {});
    }

    // One table for the outcomes of a fetch into memory and into a file.
    void outcome_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("httpStatus");
        QTest::newRow("complete") << "/file.bin" << int(HttpFetch::Result::Ok) << 200;
        QTest::newRow("empty body") << "/empty.bin" << int(HttpFetch::Result::Ok) << 200;
        QTest::newRow("404") << "/missing.bin" << int(HttpFetch::Result::HttpError) << 404;
        QTest::newRow("cut off") << "/cut.bin" << int(HttpFetch::Result::NetworkError) << 200;
        // No status is checked for this row, because the timeout comes before any response (see
        // the condition below).
        QTest::newRow("no answer") << "/silent.bin" << int(HttpFetch::Result::TimedOut) << 0;
    }

    void outcome()
    {
        QFETCH(QString, path);
        QFETCH(int, expected);
        QFETCH(int, httpStatus);
        HttpClient client;
        client.setSslConfiguration(m_server.clientConfiguration());
        // A 700 ms inactivity limit makes the silent route end as TimedOut long before the 20 s
        // limit of waitFinished().
        client.setInactivityTimeout(std::chrono::milliseconds(700));
        // Every row but /file.bin must give an empty body: neither the 404 text nor the half of
        // /cut.bin may be handed over.
        const QByteArray expectedBody = path == "/file.bin" ? m_payload : QByteArray();

        // The 10'000'000-byte limit is far above the 300000-byte payload, so no row in this table
        // is refused for size.
        HttpFetch* inMemory = client.get(m_server.url(path), 10'000'000);
        QVERIFY(waitFinished(inMemory));
        QCOMPARE(int(inMemory->result()), expected);
        QCOMPARE(inMemory->body(), expectedBody);
        if (expected != int(HttpFetch::Result::TimedOut))
            QCOMPARE(inMemory->httpStatus(), httpStatus);

        // Into a file: the target appears only when everything arrived, and nothing else stays.
        QTemporaryDir dir;
        const QString target = dir.filePath("download.bin");
        HttpFetch* toFile =
            client.download(m_server.url(path), target, FileCommit::Replace, 10'000'000);
        QVERIFY(waitFinished(toFile));
        QCOMPARE(int(toFile->result()), expected);
        if (expected == int(HttpFetch::Result::Ok)) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), expectedBody);
            QCOMPARE(toFile->sha256Hex(), sha256Hex(expectedBody));
            // The directory holds only the target, so no temporary file may stay behind after a
            // successful download.
            QCOMPARE(entries(dir.path()), QStringList{"download.bin"});
        } else {
            QVERIFY(!toFile->errorString().isEmpty());
            // A failed download must leave the directory empty, with neither the target nor a
            // partial file.
            QCOMPARE(entries(dir.path()), QStringList{});
        }
    }

    void failedDownloadKeepsTheOldFile()
    {
        HttpClient client;
        client.setSslConfiguration(m_server.clientConfiguration());
        QTemporaryDir dir;
        const QString target = dir.filePath("tool.bin");
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old version");
        old.close();
        // The cut-off response must fail without touching the existing file at the target.
        HttpFetch* fetch =
            client.download(m_server.url("/cut.bin"), target, FileCommit::Replace, 10'000'000);
        QVERIFY(waitFinished(fetch));
        QCOMPARE(fetch->result(), HttpFetch::Result::NetworkError);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old version"));
        QCOMPARE(entries(dir.path()), QStringList{"tool.bin"});

        // The same target is downloaded again, this time completely, and the old file is replaced.
        fetch = client.download(m_server.url("/file.bin"), target, FileCommit::Replace, 10'000'000);
        QVERIFY(waitFinished(fetch));
        QCOMPARE(fetch->result(), HttpFetch::Result::Ok);
        QCOMPARE(QFileInfo(target).size(), m_payload.size());
        // Created exclusively by us, readable by nobody else.
        QCOMPARE(QFileInfo(target).permissions() & 0x0077, QFileDevice::Permissions());
    }

    // A refused digest, a size over the limit, or something already at a no-replace target: no
    // file appears and nothing already there is touched or followed.
    void refusedDownloads()
    {
        HttpClient client;
        client.setSslConfiguration(m_server.clientConfiguration());
        QTemporaryDir dir;
        const QString target = dir.filePath("installer.deb");

        QByteArray offered;
        // The callback gets the hex digest of the received bytes; returning false must end the
        // fetch as Rejected with no file written.
        HttpFetch* fetch = client.download(m_server.url("/file.bin"), target, FileCommit::NoReplace,
                                           10'000'000, [&](const QByteArray& digest) {
                                               offered = digest;
                                               return false;
                                           });
        QVERIFY(waitFinished(fetch));
        QCOMPARE(fetch->result(), HttpFetch::Result::Rejected);
        QCOMPARE(offered, sha256Hex(m_payload));
        QCOMPARE(entries(dir.path()), QStringList{});

        // A 1000-byte limit against the 300000-byte payload must end as TooLarge.
        fetch = client.download(m_server.url("/file.bin"), target, FileCommit::NoReplace, 1000);
        QVERIFY(waitFinished(fetch));
        QCOMPARE(fetch->result(), HttpFetch::Result::TooLarge);
        QCOMPARE(entries(dir.path()), QStringList{});

        // A link planted at the name, dangling or pointing at a file of the victim.
        const QString victim = dir.filePath("victim");
        QFile victimFile(victim);
        QVERIFY(victimFile.open(QIODevice::WriteOnly));
        victimFile.close();
        // Tried with a link to an existing file and with a dangling link: NoReplace must fail with
        // FileError in both cases.
        for (const QString& linkTarget : {victim, dir.filePath("nothing-here")}) {
            QVERIFY(QFile::link(linkTarget, target));
            fetch = client.download(m_server.url("/file.bin"), target, FileCommit::NoReplace,
                                    10'000'000);
            QVERIFY(waitFinished(fetch));
            QCOMPARE(fetch->result(), HttpFetch::Result::FileError);
            // The link must be left in place, and its target must not have been written (the
            // victim stays at size 0).
            QCOMPARE(QFileInfo(target).symLinkTarget(), linkTarget);
            QCOMPARE(QFileInfo(victim).size(), 0);
            QVERIFY(QFile::remove(target));
        }
        QCOMPARE(entries(dir.path()), QStringList{"victim"});
    }

    void untrustedServerIsRefused()
    {
        HttpClient client; // the default trust store does not know the test certificate
        HttpFetch* fetch = client.get(m_server.url("/file.bin"), 10'000'000);
        QVERIFY(waitFinished(fetch));
        QCOMPARE(fetch->result(), HttpFetch::Result::NetworkError);
        // The client must report a failed TLS handshake, not some other network error.
        QCOMPARE(fetch->networkError(), QNetworkReply::SslHandshakeFailedError);
        QVERIFY(fetch->body().isEmpty());
    }

    // The updater dialog may close while its download still runs.
    void clientGoesWhileRequestsRun()
    {
        QTemporaryDir dir;
        {
            HttpClient client;
            client.setSslConfiguration(m_server.clientConfiguration());
            client.get(m_server.url("/silent.bin"), 100);
            client.download(m_server.url("/silent.bin"), dir.filePath("x"), FileCommit::Replace,
                            100);
            // Gives both requests time to reach the server before the client is destroyed with
            // them still running.
            QTest::qWait(200);
        }
        // Destroying the client while a download runs must leave no file behind.
        QCOMPARE(entries(dir.path()), QStringList{});
    }

    void abortEndsOnce()
    {
        HttpClient client;
        client.setSslConfiguration(m_server.clientConfiguration());
        HttpFetch* fetch = client.get(m_server.url("/silent.bin"), 100);
        QSignalSpy spy(fetch, &HttpFetch::finished);
        // Lets the request reach the silent server before it is aborted.
        QTest::qWait(100);
        fetch->abort();
        fetch->abort();
        // The second abort() on a fetch that has already ended must not emit finished() again.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(fetch->result(), HttpFetch::Result::Aborted);
    }
};

// Runs with a QCoreApplication and no GUI; the event loop that the network code and the signal
// waits use comes from it.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_httpclient.moc"
