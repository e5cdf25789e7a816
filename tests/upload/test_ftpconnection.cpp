// The transfer worker against the real FTP server. The loop runs on the test thread here, so
// every signal arrives before process() returns; the threaded runs are in test_uploadload.
#include "certificatefetcher.h"
#include "clock.h"
#include "ftpconnection.h"
#include "processrunner.h"
#include "uploadfixture.h"
#include "uploadmessages.h"
#include "uploadqueue.h"
#include "uploadsession.h"
#include "uploadurl.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTest>

#include "logcapture.h"
#include "tcprelay.h"

#include "programidentity.h"

using namespace tachyra;

namespace {

QStringList& capturedLog = logLines();

void enqueue(const QStringList& paths)
{
    QMutexLocker lock(&queueMutex);
    for (const QString& path : paths) {
        fileQueue.append(QFileInfo(path));
    }
}

QStringList queuedPaths()
{
    QMutexLocker lock(&queueMutex);
    QStringList paths;
    for (const QFileInfo& file : std::as_const(fileQueue)) {
        paths << file.absoluteFilePath();
    }
    return paths;
}

// curl refuses the URL of any file whose name holds this marker; everything else runs for real.
constexpr const char* kRefusedMarker = "REFUSED";

ProcessRunner::Outcome refuseMarkedNames(const ProcessRunner::Request& request)
{
    if (request.program == "curl" && request.arguments.contains("-T") &&
        request.arguments.last().contains(kRefusedMarker)) {
        return ProcessRunner::Outcome::finished(
            3, {}, "curl: (3) URL using bad/illegal format or missing URL\n");
    }
    return ProcessRunner::runProcess(request);
}

// One worker on this thread, with a spy on each of its signals.
struct WorkerRun
{
    explicit WorkerRun(bool deleteAfterUpload) { worker.setup(deleteAfterUpload); }
    void process() { worker.process(); }

    FtpConnection worker;
    QSignalSpy done{&worker, &FtpConnection::done};
    QSignalSpy errors{&worker, &FtpConnection::error};
    QSignalSpy finished{&worker, &FtpConnection::finished};
    QSignalSpy loopEnded{&worker, &FtpConnection::loopEnded};
    QSignalSpy unuploaded{&worker, &FtpConnection::unuploadedFiles};
};

} // namespace

class TestFtpConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        useProgramIdentity();
        QVERIFY2(TestFtp::ensureRunning(), "FTP test server not available");
    }

    void init()
    {
        m_sandbox = std::make_unique<UploadSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_archive = m_sandbox->folder("data/Archiv");
        capturedLog.clear();
        m_previousHandler = qInstallMessageHandler(collectLogMessage);
    }
    void cleanup()
    {
        qInstallMessageHandler(m_previousHandler);
        m_sandbox.reset();
    }

    void firstUploadPinsCertificateAndLandsInYearDirectory_data()
    {
        QTest::addColumn<bool>("deleteAfterUpload");
        QTest::addColumn<QString>("server");
        const QString address = TestFtp::address();
        QTest::newRow("manual upload deletes") << true << address;
        QTest::newRow("automatic upload keeps") << false << address;
        // The port reaches openssl and curl as a port, not as part of the host name; written
        // out also where it is the usual 21.
        QTest::newRow("address with port")
            << true << QString("%1:%2").arg(TestFtp::kHost).arg(TestFtp::port());
    }
    void firstUploadPinsCertificateAndLandsInYearDirectory()
    {
        QFETCH(bool, deleteAfterUpload);
        QFETCH(QString, server);
        m_sandbox->configure(TestFtp::kUser, TestFtp::kPassword, server);
        const QString name = uniqueDddName("C_20260101_0800_Mustermann_Max");
        const QByteArray content = dddContent(26 * 1024, 1);
        const QString local = writeFile(m_archive, name, content);
        QVERIFY(!QFile::exists(trustedCertificatePath()));

        enqueue({local});
        WorkerRun run(deleteAfterUpload);
        run.process();

        QCOMPARE(run.errors.size(), 0);
        QCOMPARE(run.done.size(), 1);
        QCOMPARE(run.done[0][0].toString(), local);
        QCOMPARE(run.finished.size(), 1);
        QCOMPARE(readFile(TestFtp::yearDir(TestFtp::kUser) + "/" + name), content);
        QCOMPARE(readFile(trustedCertificatePath()), TestFtp::servedCertificate());
        QCOMPARE(QFile::exists(local), !deleteAfterUpload);
        QCOMPARE(TestFtp::uploadsLogged(name), 1);
    }

    // The password goes percent-encoded into the URL; it must work and must not show up.
    void passwordWithSpecialCharacters()
    {
        m_sandbox->configure(TestFtp::kSpecialUser, TestFtp::kSpecialPassword);
        const QString name = uniqueDddName("C_Leer zeichen");
        const QString local = writeFile(m_archive, name, dddContent(1000, 2));
        enqueue({local});
        WorkerRun run(true);
        run.process();
        QCOMPARE(run.done.size(), 1);
        QCOMPARE(readFile(TestFtp::yearDir(TestFtp::kSpecialUser) + "/" + name),
                 dddContent(1000, 2));
        QVERIFY(!QFile::exists(local));
        verifyLogHides(TestFtp::kSpecialPassword);
    }

    // A file where the year directory belongs: the server refuses to change into it and to
    // create it, so the file goes into the login directory.
    void refusedYearDirectoryLeadsToLoginDirectory()
    {
        m_sandbox->configure(TestFtp::kNoYearDirUser);
        const QString loginDir = TestFtp::loginDir(TestFtp::kNoYearDirUser);
        const QString blocker = loginDir + "/" + yearDirectoryName(Clock::now().date());
        QDir(blocker).removeRecursively();
        writeFile(loginDir, QFileInfo(blocker).fileName(), "no directory");
        const QString name = uniqueDddName("C_Ohne_Jahr");
        const QString local = writeFile(m_archive, name, dddContent(3000, 3));
        enqueue({local});
        WorkerRun run(true);
        run.process();
        QFile::remove(blocker);
        QCOMPARE(run.errors.size(), 0);
        QCOMPARE(run.done.size(), 1);
        QCOMPARE(readFile(loginDir + "/" + name), dddContent(3000, 3));
        QVERIFY(!QFile::exists(local));
        QFile::remove(loginDir + "/" + name);
    }

    // No year directory on the server: the first send creates it, every file lands inside it,
    // none in the login directory, and the run logs the creation once.
    void missingYearDirectoryIsCreated()
    {
        m_sandbox->configure(TestFtp::kNoYearDirUser);
        const QString loginDir = TestFtp::loginDir(TestFtp::kNoYearDirUser);
        // Not TestFtp::yearDir: that one creates the directory.
        const QString yearDir = loginDir + "/" + yearDirectoryName(Clock::now().date());
        const MissingYearDirUpload upload =
            uploadIntoMissingYearDir(m_archive, loginDir, yearDir, "C_Neues_Jahr", 100, 120000);

        QVERIFY(upload.ended);
        QCOMPARE(upload.failures, 0);
        QCOMPARE(upload.arrived, upload.sent);
        QCOMPARE(upload.loginAfter, upload.loginBefore);
        QCOMPARE(capturedLog.count("The directory " + QFileInfo(yearDir).fileName() +
                                   " was missing on the server and has been created"),
                 1);
        QVERIFY(QDir(m_archive).entryList(QDir::Files).isEmpty());
    }

    // The server keeps the TLS data connection open for seconds after the last byte and
    // confirms the transfer only then (a relay in front of it withholds its data close and its
    // control replies): the file counts as sent only once that confirmation has arrived, and it
    // arrives whole. The first send also fetches and pins the certificate through the relay.
    void dataConnectionHeldOpenAfterTheTransfer()
    {
        const char* relayHost = "127.0.0.2"; // named in the test servers' certificates
        TcpRelay relay(std::chrono::seconds(3));
        const quint16 control = relay.forward(relayHost, 0, TestFtp::kHost, TestFtp::port(), false);
        QVERIFY2(control != 0, qPrintable(relay.lastError()));
        const auto [first, last] = TestFtp::passivePorts();
        for (int port = first; port <= last; ++port) {
            QVERIFY2(relay.forward(relayHost, port, TestFtp::kHost, port, true) != 0,
                     qPrintable(relay.lastError()));
        }
        relay.start();
        m_sandbox->configure(TestFtp::kUser, TestFtp::kPassword,
                             QString("%1:%2").arg(relayHost).arg(control));
        const QString name = uniqueDddName("C_Spaet_Geschlossen");
        const QByteArray content = dddContent(300 * 1024, 9);
        const QString local = writeFile(m_archive, name, content);
        enqueue({local});
        WorkerRun run(true);
        int confirmedAtDone = -1;
        int releasedAtDone = -1;
        connect(&run.worker, &FtpConnection::done, this, [&] {
            confirmedAtDone = TestFtp::uploadsLogged(name);
            releasedAtDone = relay.released();
        });
        run.process();

        QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.value(0).value(0).toString() +
                                                  "\nrelay: " + relay.lastError()));
        QCOMPARE(run.done.size(), 1);
        QCOMPARE(confirmedAtDone, 1);
        QVERIFY(relay.held() >= 1);
        QVERIFY(releasedAtDone >= 1); // the withheld confirmation came before "done"
        QCOMPARE(readFile(TestFtp::yearDir(TestFtp::kUser) + "/" + name), content);
        QCOMPARE(readFile(trustedCertificatePath()), TestFtp::servedCertificate());
        QVERIFY(!QFile::exists(local));
        QFile::remove(TestFtp::yearDir(TestFtp::kUser) + "/" + name);
    }

    // A refused transfer keeps the file, reports the server's reply without the password and
    // does not stop the worker from finishing the queue.
    void wrongPasswordKeepsFilesAndReportsTheLoginReply()
    {
        const QString password = "falsch p@ss:1";
        m_sandbox->configure(TestFtp::kUser, password);
        const QString first = writeFile(m_archive, uniqueDddName("C_A"), "a");
        const QString second = writeFile(m_archive, uniqueDddName("C_B"), "b");
        enqueue({first, second});
        WorkerRun run(true);
        run.process();

        QCOMPARE(run.done.size(), 0);
        QCOMPARE(run.errors.size(), 2);
        const QString message = run.errors[0][0].toString();
        QVERIFY2(message.startsWith("uploading files failed: "), qPrintable(message));
        QVERIFY2(message.contains(TestFtp::loginRefusedReply()), qPrintable(message));
        QVERIFY2(!message.contains("falsch") && !message.contains("p%40ss"), qPrintable(message));
        QCOMPARE(userMessageForUploadError(message),
                 "Ihre FTP Zugangsdaten sind falsch, bitte prüfen Sie ihre FTP Zugangsdaten im "
                 "Fenster Einstellungen.");
        QVERIFY(QFile::exists(first));
        QVERIFY(QFile::exists(second));
        QCOMPARE(run.finished.size(), 1);
        verifyLogHides(password);
    }

    // Errors that are not the server's: without access data every file is reported, yet the
    // queue counts as done.
    void notConfiguredReportsEachFileAndStillFinishes()
    {
        const QString first = writeFile(m_archive, uniqueDddName("C_A"), "a");
        const QString second = writeFile(m_archive, uniqueDddName("C_B"), "b");
        enqueue({first, second});
        WorkerRun run(true);
        run.process();
        QCOMPARE(run.errors.size(), 2);
        for (const auto& error : std::as_const(run.errors)) {
            QCOMPARE(error[0].toString(), "FTP not configured");
        }
        QCOMPARE(run.finished.size(), 1);
        QCOMPARE(run.loopEnded.size(), 1);
    }

    // A queued file that is gone is the worker's own error: no "finished" then.
    void fileGoneAfterQueueingSuppressesFinished()
    {
        m_sandbox->configure();
        const QString first = writeFile(m_archive, uniqueDddName("C_A"), "a");
        const QString second = writeFile(m_archive, uniqueDddName("C_B"), "b");
        enqueue({first, second});
        QFile::remove(first);
        QFile::remove(second);
        WorkerRun run(true);
        run.process();
        QCOMPARE(run.errors.size(), 0);
        QCOMPARE(run.finished.size(), 0);
        QCOMPARE(run.loopEnded.size(), 1); // the thread ends either way
        QVERIFY(capturedLog.join('\n').contains(
            "Somehow trying to access file, that is not present on disk: "));
    }

    // curl refuses the URL of a name while the login works: the name is to blame, the file goes
    // into quarantine and the worker goes on with what the archive still holds.
    void refusedNameIsQuarantinedWhenLoginWorks()
    {
        m_sandbox->configure();
        const RefusedPair files = prepareRefusedName();
        WorkerRun run(true);
        run.process();

        QCOMPARE(run.errors.size(), 0);
        QVERIFY(!QFile::exists(files.refused));
        QCOMPARE(readFile(m_archive + "/defekt/" + QFileInfo(files.refused).fileName()), "refused");
        QCOMPARE(run.done.size(), 1);
        QCOMPARE(run.done[0][0].toString(), files.next);
        QCOMPARE(
            readFile(TestFtp::yearDir(TestFtp::kUser) + "/" + QFileInfo(files.next).fileName()),
            "next");
        QVERIFY(!QFile::exists(files.next));
    }

    // The same refusal with a login that fails: the credentials are to blame, nothing moves.
    void refusedNameBlamesCredentialsWhenLoginFails()
    {
        m_sandbox->configure(TestFtp::kUser, "falsch");
        const RefusedPair files = prepareRefusedName();
        WorkerRun run(true);
        run.process();

        QCOMPARE(run.done.size(), 0);
        QCOMPARE(run.errors.size(), 1);
        QCOMPARE(run.errors[0][0].toString(),
                 "uploading files failed: Login details are wrong, please check username "
                 "and password for your account in the Settings.");
        QVERIFY(QFile::exists(files.refused));
        QVERIFY(QFile::exists(files.next));
        QVERIFY(capturedLog.join('\n').contains(
            "FTP login details dont match our records! user: tachyftp, password: "
            "<redacted>"));
        verifyLogHides("falsch");
    }

    // A twin with other content already in "defekt" must not cost the file its data.
    void quarantineKeepsADifferingTwin()
    {
        m_sandbox->configure();
        ProcessRunner::setReplacement(refuseMarkedNames);
        saveTrustedCertificate(QString::fromUtf8(TestFtp::servedCertificate()));
        const QString name = uniqueDddName(QString("A_%1").arg(kRefusedMarker));
        const QString refused = writeFile(m_archive, name, "new content");
        writeFile(m_sandbox->folder("data/Archiv/defekt"), name, "old content");
        enqueue({refused});
        WorkerRun run(true);
        run.process();
        QVERIFY(!QFile::exists(refused));
        QCOMPARE(readFile(m_archive + "/defekt/" + name), "old content");
        const QStringList inDefekt = QDir(m_archive + "/defekt").entryList(QDir::Files);
        QCOMPARE(inDefekt.size(), 2);
        bool kept = false;
        for (const QString& entry : inDefekt) {
            kept = kept || readFile(m_archive + "/defekt/" + entry) == "new content";
        }
        QVERIFY(kept);
    }

    void lastUploadReportsWhatIsLeftInDefekt()
    {
        m_sandbox->configure();
        const QString defekt = m_sandbox->folder("data/Archiv/defekt");
        writeFile(defekt, "Müller.ddd", "x");
        writeFile(defekt, "Jürgen.ddd", "y");
        const QString local = writeFile(m_archive, uniqueDddName("C_Last"), "z");
        enqueue({local});
        WorkerRun run(true);
        run.process();
        QCOMPARE(run.done.size(), 1);
        QCOMPARE(run.unuploaded.size(), 1);
        QCOMPARE(run.unuploaded[0][0].toInt(), 2);
        QCOMPARE(run.unuploaded[0][1].toString(), QDir(defekt).absolutePath());
    }

    // The transfer under way completes and is reported; the rest waits for the next upload.
    void stopUploadLeavesTheRestQueued()
    {
        m_sandbox->configure();
        QStringList files;
        for (int i = 0; i < 3; ++i) {
            files << writeFile(m_archive, uniqueDddName(QString("C_%1").arg(i)),
                               dddContent(100, i));
        }
        enqueue(files);
        WorkerRun run(true);
        ProcessRunner::setReplacement([&run](const ProcessRunner::Request& request) {
            if (request.program == "curl") {
                run.worker.stopUpload();
            }
            return ProcessRunner::runProcess(request);
        });
        run.process();
        QCOMPARE(run.done.size(), 1);
        QCOMPARE(run.done[0][0].toString(), files[0]);
        QCOMPARE(run.finished.size(), 0);
        QCOMPARE(queuedPaths(), files.mid(1));
        QVERIFY(QFile::exists(files[1]));
        QVERIFY(QFile::exists(files[2]));
    }

    // A second download of the same card in the same minute replaces the archive file while
    // the first is on its way: the server has the older content, so the newer file stays.
    void fileReplacedDuringUploadIsKept()
    {
        m_sandbox->configure();
        const QString name = uniqueDddName("C_Gleiche_Minute");
        const QString local = writeFile(m_archive, name, dddContent(2000, 7));
        enqueue({local});
        WorkerRun run(true);
        ProcessRunner::setReplacement([&local](const ProcessRunner::Request& request) {
            const ProcessRunner::Outcome outcome = ProcessRunner::runProcess(request);
            if (request.program == "curl" && request.arguments.contains("-T")) {
                writeFile(QFileInfo(local).absolutePath(), QFileInfo(local).fileName(),
                          dddContent(2000, 8));
            }
            return outcome;
        });
        run.process();
        QCOMPARE(run.done.size(), 1);
        QCOMPARE(readFile(TestFtp::yearDir(TestFtp::kUser) + "/" + name), dddContent(2000, 7));
        QCOMPARE(readFile(local), dddContent(2000, 8));
    }

    // A server that refuses every directory gets one retry into the login directory, then the
    // error; the file stays and nothing recurses.
    void directoryRefusedForeverIsOneRetryThenAnError()
    {
        m_sandbox->configure();
        saveTrustedCertificate(QString::fromUtf8(TestFtp::servedCertificate()));
        int sends = 0;
        ProcessRunner::setReplacement([&sends](const ProcessRunner::Request& request) {
            const auto outcome = ProcessRunner::Outcome::finished(
                9, {}, "curl: (9) Server denied you to change to the given directory\n");
            ++sends;
            return request.program == "curl" ? outcome : ProcessRunner::runProcess(request);
        });
        const QString local = writeFile(m_archive, uniqueDddName("C_Kein_Ordner"), "d");
        enqueue({local});
        WorkerRun run(true);
        run.process();
        QCOMPARE(sends, 2);
        QCOMPARE(run.done.size(), 0);
        QCOMPARE(run.errors.size(), 1);
        QVERIFY(QFile::exists(local));
    }

    // A curl that hangs is killed and counts as a failure: the file stays.
    void hangingCurlIsAFailure()
    {
        m_sandbox->configure();
        saveTrustedCertificate(QString::fromUtf8(TestFtp::servedCertificate()));
        ProcessRunner::setReplacement([](ProcessRunner::Request request) {
            if (request.program == "curl") {
                request.program = "sleep";
                request.arguments = QStringList{"20"};
                request.timeoutMs = 200;
            }
            return ProcessRunner::runProcess(request);
        });
        const QString local = writeFile(m_archive, uniqueDddName("C_Hang"), "h");
        enqueue({local});
        WorkerRun run(true);
        run.process();
        QCOMPARE(run.done.size(), 0);
        QCOMPARE(run.errors.size(), 1);
        QVERIFY2(run.errors[0][0].toString().startsWith(
                     "uploading files failed: sleep did not finish within 200 ms"),
                 qPrintable(run.errors[0][0].toString()));
        QVERIFY(QFile::exists(local));
    }

private:
    struct RefusedPair
    {
        QString refused; // queued, its name refused by curl
        QString next;    // waiting in the archive
    };
    // Scripts curl to refuse the marked name and pins the certificate, so only curl runs.
    RefusedPair prepareRefusedName()
    {
        ProcessRunner::setReplacement(refuseMarkedNames);
        saveTrustedCertificate(QString::fromUtf8(TestFtp::servedCertificate()));
        RefusedPair files;
        files.refused =
            writeFile(m_archive, uniqueDddName(QString("A_%1").arg(kRefusedMarker)), "refused");
        files.next = writeFile(m_archive, uniqueDddName("B_next"), "next");
        enqueue({files.refused});
        return files;
    }

    void verifyLogHides(const QString& password)
    {
        // The worker ran on this thread and has returned: nothing appends any more.
        const QString log = capturedLog.join('\n');
        QVERIFY2(!log.contains(password), qPrintable(log));
        QVERIFY2(!log.contains(QUrl::toPercentEncoding(password), Qt::CaseInsensitive),
                 qPrintable(log));
    }

    std::unique_ptr<UploadSandbox> m_sandbox;
    QString m_archive;
    QtMessageHandler m_previousHandler = nullptr;
};

QTEST_GUILESS_MAIN(TestFtpConnection)
#include "test_ftpconnection.moc"
