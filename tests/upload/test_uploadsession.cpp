// The session without a server: its hand-over to the shared queue, and what it makes of its
// workers' reports with curl scripted.
#include "certificatefetcher.h"
#include "logcapture.h"
#include "processrunner.h"
#include "uploadfixture.h"
#include "uploadqueue.h"
#include "uploadsession.h"

#include <QDir>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTest>

#include "programidentity.h"

using namespace tachyra;

class TestUploadSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useProgramIdentity(); }
    void cleanup()
    {
        ProcessRunner::setReplacement({});
        QMutexLocker lock(&queueMutex);
        fileQueue.clear();
    }

    // Ten background ticks while the server is away queue each file once.
    void repeatedStartsQueueEachFileOnce()
    {
        UploadSandbox sandbox;
        QVERIFY(sandbox.isValid());
        const QString archive = sandbox.folder("data/Archiv");
        const QList<QFileInfo> files{QFileInfo(writeFile(archive, "a.ddd", "a")),
                                     QFileInfo(writeFile(archive, "b.ddd", "b"))};
        UploadSession session;
        for (int tick = 0; tick < 10; ++tick) {
            session.start(files, 0, true);
        }
        // The same file under another spelling of its path is the same file.
        session.start({QFileInfo(archive + "/./a.ddd")}, 0, true);
        QMutexLocker lock(&queueMutex);
        QStringList queued;
        for (const QFileInfo& file : std::as_const(fileQueue)) {
            queued << file.absoluteFilePath();
        }
        QCOMPARE(queued, (QStringList{files[0].absoluteFilePath(), files[1].absoluteFilePath()}));
    }

    // Every send with the pinned certificate fails verification (curl exit 60), every plain one
    // succeeds: each start tells once, however many files and workers fell back.
    void plainFtpFallbackIsReportedOncePerStart()
    {
        UploadSandbox sandbox;
        QVERIFY(sandbox.isValid());
        sandbox.configure();
        saveTrustedCertificate("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
        const QString archive = sandbox.folder("data/Archiv");
        ProcessRunner::setReplacement([](const ProcessRunner::Request& request) {
            return ProcessRunner::Outcome::finished(request.arguments.contains("--ssl-reqd") ? 60
                                                                                             : 0);
        });
        const QString expected = "The server's certificate no longer matches the pinned one: "
                                 "files are sent over plain FTP, login and data unencrypted";
        const QtMessageHandler previous = qInstallMessageHandler(collectLogMessage);
        logLines().clear();
        UploadSession session;
        QSignalSpy told(&session, &UploadSession::sentWithoutEncryption);
        QSignalSpy uploaded(&session, &UploadSession::fileUploaded);
        QSignalSpy failed(&session, &UploadSession::uploadFailed);
        for (int run = 0; run < 2; ++run) {
            QList<QFileInfo> files;
            for (int i = 0; i < 6; ++i) {
                files << QFileInfo(writeFile(archive, QString("r%1_%2.ddd").arg(run).arg(i), "x"));
            }
            QSignalSpy ended(&session, &UploadSession::allWorkersEnded);
            session.start(files, 3, true);
            QVERIFY(ended.wait(30000));
            QCOMPARE(told.size(), run + 1);
        }
        qInstallMessageHandler(previous);
        QCOMPARE(uploaded.size(), 12);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(logLines().count(expected), 2);
        QVERIFY(QDir(archive).entryList(QDir::Files).isEmpty());
    }

    // An address curl cannot take is the settings' fault: one error, no program run, every
    // file where it was, nothing in the quarantine.
    void invalidServerAddressStopsWithOneError_data()
    {
        QTest::addColumn<int>("workers");
        QTest::newRow("one worker") << 1;
        QTest::newRow("three workers") << 3;
    }
    void invalidServerAddressStopsWithOneError()
    {
        QFETCH(int, workers);
        UploadSandbox sandbox;
        QVERIFY(sandbox.isValid());
        sandbox.configure(TestFtp::kUser, TestFtp::kPassword, "127.0.0.1:99999");
        const QString archive = sandbox.folder("data/Archiv");
        QList<QFileInfo> files;
        for (int i = 0; i < 4; ++i) {
            files << QFileInfo(writeFile(archive, QString("f%1.ddd").arg(i), "x"));
        }
        // What curl answers to the whole address encoded into the URL: a refused URL.
        int runs = 0;
        ProcessRunner::setReplacement([&runs](const ProcessRunner::Request&) {
            ++runs;
            return ProcessRunner::Outcome::finished(3);
        });
        UploadSession session;
        QSignalSpy failed(&session, &UploadSession::uploadFailed);
        QSignalSpy ended(&session, &UploadSession::allWorkersEnded);
        QSignalSpy uploaded(&session, &UploadSession::allUploaded);
        session.start(files, workers, true);
        QVERIFY(ended.wait(5000));
        QTest::qWait(50);
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed[0][1].toString().startsWith(
            "Die Serveradresse „127.0.0.1:99999“ ist ungültig."));
        QCOMPARE(uploaded.size(), 0);
        QCOMPARE(runs, 0);
        QCOMPARE(QDir(archive).entryList(QDir::Files).size(), 4);
        QVERIFY(!QDir(archive + "/defekt").exists());
        QMutexLocker lock(&queueMutex);
        QVERIFY(fileQueue.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUploadSession)
#include "test_uploadsession.moc"
