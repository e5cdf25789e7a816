// Uploads while the server changes under them: another certificate, or the server going away.
// These restart the shared test server and therefore run alone.
#include "certificatefetcher.h"
#include "ftpconnection.h"
#include "uploadfixture.h"
#include "uploadqueue.h"
#include "uploadworkers.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTest>

#include "programidentity.h"

using namespace tachyra;

class TestFtpServerDisruptive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        useProgramIdentity();
        QVERIFY2(TestFtp::ensureRunning(), "FTP test server not available");
    }

    // Whatever happened, the next test finds the server up with its usual certificate.
    void cleanup() { QVERIFY(TestFtp::service({"use-cert", "main"})); }

    void changedCertificateFallsBackToPlainFtpAndKeepsThePin()
    {
        UploadSandbox sandbox;
        QVERIFY(sandbox.isValid());
        sandbox.configure();
        const QString archive = sandbox.folder("data/Archiv");
        const QByteArray pinned = TestFtp::servedCertificate();

        const QString firstName = uniqueDddName("C_Erst");
        {
            QMutexLocker lock(&queueMutex);
            fileQueue.append(QFileInfo(writeFile(archive, firstName, "first")));
        }
        FtpConnection first;
        first.setup(true);
        QSignalSpy firstFallback(&first, &FtpConnection::plainFtpFallback);
        first.process();
        QCOMPARE(firstFallback.size(), 0);
        QCOMPARE(readFile(trustedCertificatePath()), pinned);

        QVERIFY(TestFtp::service({"use-cert", "alt"}));
        QVERIFY(TestFtp::servedCertificate() != pinned);

        const QString secondName = uniqueDddName("C_Zweit");
        const QString second = writeFile(archive, secondName, "second");
        {
            QMutexLocker lock(&queueMutex);
            fileQueue.append(QFileInfo(second));
        }
        FtpConnection worker;
        worker.setup(true);
        QSignalSpy done(&worker, &FtpConnection::done);
        QSignalSpy errors(&worker, &FtpConnection::error);
        QSignalSpy fallback(&worker, &FtpConnection::plainFtpFallback);
        worker.process();
        QCOMPARE(errors.size(), 0);
        QCOMPARE(fallback.size(), 1);
        QCOMPARE(done.size(), 1);
        QCOMPARE(readFile(TestFtp::yearDir(TestFtp::kUser) + "/" + secondName), "second");
        QVERIFY(!QFile::exists(second));
        QCOMPARE(readFile(trustedCertificatePath()), pinned);
    }

    // Nothing is deleted locally that the server does not hold completely.
    void serverStoppedMidwayLosesNoFile()
    {
        UploadSandbox sandbox;
        QVERIFY(sandbox.isValid());
        sandbox.configure();
        const QString archive = sandbox.folder("data/Archiv");
        const QString run = uniqueDddName("S").chopped(4);
        const QHash<QString, QByteArray> contents = queueBatch(archive, run, 200, 1000);
        int done = 0;
        int ended = 0;
        for (int i = 0; i < 4; ++i) {
            auto* worker = new FtpConnection();
            worker->setup(true);
            connect(worker, &FtpConnection::done, this, [&done] { ++done; });
            connect(worker, &FtpConnection::loopEnded, this, [&ended] { ++ended; });
            startUploadWorker(worker);
        }
        QTRY_VERIFY_WITH_TIMEOUT(done >= 40, 120000);
        QVERIFY(TestFtp::service({"stop"}));
        QTRY_COMPARE_WITH_TIMEOUT(ended, 4, 240000);
        QVERIFY(waitForUploadWorkers(30000));

        const QString remote = TestFtp::yearDir(TestFtp::kUser);
        int local = 0;
        for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
            const QString localPath = archive + "/" + it.key();
            if (QFile::exists(localPath)) {
                ++local;
                QCOMPARE(readFile(localPath), it.value());
            } else {
                QVERIFY2(readFile(remote + "/" + it.key()) == it.value(), qPrintable(it.key()));
            }
            QFile::remove(remote + "/" + it.key());
        }
        QVERIFY(local > 0); // the server really went away before the queue was drained
        QVERIFY(local < 200 - 40 + 4);
    }
};

QTEST_GUILESS_MAIN(TestFtpServerDisruptive)
#include "test_ftpserver_disruptive.moc"
