// Four workers in their own threads draining one queue of 200 files.
#include "ftpconnection.h"
#include "uploadfixture.h"
#include "uploadqueue.h"
#include "uploadworkers.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutexLocker>
#include <QPointer>
#include <QTest>

#include "programidentity.h"

using namespace tachyra;

class TestUploadLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        useProgramIdentity();
        QVERIFY2(TestFtp::ensureRunning(), "FTP test server not available");
    }

    void everyFileArrivesExactlyOnceAndIntact()
    {
        UploadSandbox sandbox;
        QVERIFY(sandbox.isValid());
        sandbox.configure();
        const QString archive = sandbox.folder("data/Archiv");
        const QString run = uniqueDddName("L").chopped(4);
        const QHash<QString, QByteArray> contents = queueBatch(archive, run, 200, 0);

        QHash<QString, int> doneCount;
        int errors = 0;
        int finished = 0;
        int ended = 0;
        QList<QPointer<FtpConnection>> workers;
        for (int i = 0; i < 4; ++i) {
            auto* worker = new FtpConnection();
            worker->setup(true);
            connect(worker, &FtpConnection::done, this,
                    [&doneCount](const QString& path) { ++doneCount[path]; });
            connect(worker, &FtpConnection::error, this, [&errors](const QString& message) {
                ++errors;
                qWarning() << message.left(400);
            });
            connect(worker, &FtpConnection::finished, this, [&finished] { ++finished; });
            connect(worker, &FtpConnection::loopEnded, this, [&ended] { ++ended; });
            workers << worker;
            startUploadWorker(worker);
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended, 4, 240000);
        QVERIFY(waitForUploadWorkers(30000));

        QCOMPARE(errors, 0);
        QCOMPARE(doneCount.size(), 200);
        QCOMPARE(finished, 4);
        const QString remote = TestFtp::yearDir(TestFtp::kUser);
        for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
            QCOMPARE(doneCount.value(archive + "/" + it.key()), 1);
            QCOMPARE(TestFtp::uploadsLogged(it.key()), 1);
            QVERIFY2(readFile(remote + "/" + it.key()) == it.value(), qPrintable(it.key()));
            QFile::remove(remote + "/" + it.key());
        }
        QCOMPARE(QDir(archive).entryList(QDir::Files).size(), 0);
        // Every worker and its thread are gone once the loop has ended.
        QTRY_VERIFY(std::all_of(workers.cbegin(), workers.cend(),
                                [](const QPointer<FtpConnection>& w) { return w.isNull(); }));
    }

    // What main does at exit: every worker, whoever started it, stops after its current file.
    void stopAtExitLeavesTheRestQueued()
    {
        UploadSandbox sandbox;
        QVERIFY(sandbox.isValid());
        sandbox.configure();
        const QString watched = sandbox.folder("extern");
        QStringList paths;
        {
            QMutexLocker lock(&queueMutex);
            for (int i = 0; i < 30; ++i) {
                paths << writeFile(watched, uniqueDddName("Exit"), dddContent(26 * 1024, 500 + i));
                fileQueue.append(QFileInfo(paths.last()));
            }
        }
        for (int i = 0; i < 2; ++i) {
            auto* worker = new FtpConnection();
            worker->setup(false);
            startUploadWorker(worker);
        }
        stopUploadWorkers();
        QVERIFY(waitForUploadWorkers(60000));
        QMutexLocker lock(&queueMutex);
        QVERIFY2(fileQueue.size() >= 28, qPrintable(QString::number(fileQueue.size())));
        for (const QString& path : std::as_const(paths)) {
            QVERIFY(QFile::exists(path));
        }
    }
};

QTEST_GUILESS_MAIN(TestUploadLoad)
#include "test_uploadload.moc"
