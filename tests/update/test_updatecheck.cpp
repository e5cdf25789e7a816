#include "httpclient.h"
#include "httpfetch.h"
#include "localhttpsserver.h"
#include "logcapture.h"
#include "updatecheck.h"

#include <QSignalSpy>
#include <QTest>

// What the start-up check makes of a manifest request: an update only when one is newer, and
// every failure in the log alone.
class TestUpdateCheck : public QObject
{
    Q_OBJECT

    LocalHttpsServer m_server;

private slots:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.errorString())); }

    void reply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QByteArray>("offered"); // empty: nothing offered
        QTest::addColumn<QString>("logged");
        const QByteArray digest(64, 'a');
        QTest::newRow("newer") << 200
                               << "Tachyra update manifest version 1\n4.20\nhttps://h/a.deb\n" +
                                      digest
                               << QByteArray("4.20") << "Checking for updates";
        QTest::newRow("same version")
            << 200 << "Tachyra update manifest version 1\n4.19\nhttps://h/a.deb\n" + digest
            << QByteArray() << "Checking for updates";
        QTest::newRow("malformed")
            << 200 << QByteArray("Tachyra update manifest version 1\n4.20\n") << QByteArray()
            << "Failed to check for update: Failed to check for updates: Update manifest was not "
               "at least 4 lines long";
        QTest::newRow("not found") << 404 << QByteArray("gone") << QByteArray()
                                   << "Failed to check for update: The server answered 404 for " +
                                          m_server.url("/m.txt").toDisplayString();
    }

    void reply()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, manifest);
        QFETCH(QByteArray, offered);
        QFETCH(QString, logged);
        m_server.setRoute("/m.txt", {status, manifest});
        tachyra::net::HttpClient client;
        client.setSslConfiguration(m_server.clientConfiguration());
        tachyra::net::HttpFetch* fetch = client.get(m_server.url("/m.txt"), 65536);
        QSignalSpy finished(fetch, &tachyra::net::HttpFetch::finished);
        QVERIFY(finished.wait(15000));
        logLines().clear();
        qInstallMessageHandler(collectLogMessage);
        const std::optional<tachyra::Update> update = tachyra::newerUpdateIn(*fetch);
        qInstallMessageHandler(nullptr);
        QCOMPARE(update ? update->version : QByteArray(), offered);
        QVERIFY2(logLines().contains(logged), qPrintable(logLines().join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "test_updatecheck.moc"
