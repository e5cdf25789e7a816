// Uploads against pure-ftpd (port 2121, explicit TLS, virtual users), whatever server the
// run was given: the address with its port reaches openssl and curl through the server's
// multi-line greeting and its refusal of AUTH SSL, a wrong login is told as such, and a missing
// year directory is created. The other upload tests run against it as <name>_pureftpd.
#include "certificatefetcher.h"
#include "clock.h"
#include "ftpconnection.h"
#include "processrunner.h"
#include "uploadfixture.h"
#include "uploadqueue.h"
#include "uploadsession.h"
#include "uploadurl.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTest>

#include "programidentity.h"

using namespace tachyra;

namespace {

constexpr const char* kAddress = "127.0.0.1:2121";

QString yearDirOf(const QString& user)
{
    return TestFtp::loginDir(user) + "/" + yearDirectoryName(Clock::now().date());
}

} // namespace

class TestPureFtpd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        useProgramIdentity();
        qunsetenv("PUREFTPD_BASE");
        qunsetenv("PUREFTPD_PORT");
        // Always this server, whatever the run was given.
        qputenv("TACHY_FTP_SERVER", "pure-ftpd");
        QCOMPARE(TestFtp::kind(), TestFtp::Kind::PureFtpd);
        QVERIFY2(TestFtp::ensureRunning(), "pure-ftpd not available");
    }
    void cleanup()
    {
        ProcessRunner::setReplacement({});
        QMutexLocker lock(&queueMutex);
        fileQueue.clear();
    }

    // No pinned certificate yet: openssl fetches it from the port, curl sends over it. On the
    // way this server greets with several "220-" lines and answers the "AUTH SSL" that curl
    // tries first with 500; the upload goes over the TLS that "AUTH TLS" after it set up.
    void addressWithPortUploadsIntact()
    {
        UploadSandbox sandbox;
        QVERIFY(sandbox.isValid());
        sandbox.configure(TestFtp::kUser, TestFtp::kPassword, kAddress);
        QMutex traceMutex;
        QByteArray trace;
        ProcessRunner::setReplacement([&](const ProcessRunner::Request& request) {
            const ProcessRunner::Outcome outcome = ProcessRunner::runProcess(request);
            if (request.program == "curl" && request.arguments.contains("-T")) {
                QMutexLocker lock(&traceMutex);
                trace += outcome.standardError;
            }
            return outcome;
        });
        const QString archive = sandbox.folder("data/Archiv");
        const QString name = uniqueDddName("C_Port_2121");
        const QByteArray content = dddContent(26 * 1024, 7);
        const QString local = writeFile(archive, name, content);
        UploadSession session;
        QSignalSpy ended(&session, &UploadSession::allWorkersEnded);
        QSignalSpy failed(&session, &UploadSession::uploadFailed);
        session.start({QFileInfo(local)}, 1, true);
        QVERIFY(ended.wait(60000));
        const QString arrived = yearDirOf(TestFtp::kUser) + "/" + name;
        const QByteArray onServer = readFile(arrived);
        QFile::remove(arrived);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(onServer, content);
        QVERIFY(!QFile::exists(local));
        QCOMPARE(readFile(trustedCertificatePath()), TestFtp::servedCertificate());

        // What the server answered, as curl traced it.
        QVERIFY2(trace.count("< 220-") >= 2 && trace.contains("< 220 "), trace.constData());
        const qsizetype authSsl = trace.indexOf("> AUTH SSL");
        const qsizetype refused = trace.indexOf("< 500 ", authSsl);
        const qsizetype authTls = trace.indexOf("> AUTH TLS", refused);
        QVERIFY2(authSsl >= 0 && refused > authSsl && authTls > refused &&
                     trace.indexOf("< 234 ", authTls) > authTls,
                 trace.constData());
    }

    // This server words its refusal of the login differently; the user still reads why.
    void wrongPasswordIsToldAsWrongLogin()
    {
        UploadSandbox sandbox;
        QVERIFY(sandbox.isValid());
        sandbox.configure(TestFtp::kUser, "wrong-password", kAddress);
        const QString archive = sandbox.folder("data/Archiv");
        const QString local = writeFile(archive, uniqueDddName("C_Falsch"), "x");
        UploadSession session;
        QSignalSpy ended(&session, &UploadSession::allWorkersEnded);
        QSignalSpy failed(&session, &UploadSession::uploadFailed);
        session.start({QFileInfo(local)}, 1, true);
        QVERIFY(ended.wait(60000));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][1].toString(),
                 QString("Ihre FTP Zugangsdaten sind falsch, bitte prüfen Sie ihre FTP "
                         "Zugangsdaten im Fenster Einstellungen."));
        QVERIFY(QFile::exists(local));
        QVERIFY(!QDir(archive + "/defekt").exists());
    }

    void missingYearDirectoryIsCreated()
    {
        UploadSandbox sandbox;
        QVERIFY(sandbox.isValid());
        sandbox.configure(TestFtp::kNoYearDirUser, TestFtp::kPassword, kAddress);
        const QString archive = sandbox.folder("data/Archiv");
        const MissingYearDirUpload upload = uploadIntoMissingYearDir(
            archive, TestFtp::loginDir(TestFtp::kNoYearDirUser), yearDirOf(TestFtp::kNoYearDirUser),
            "C_Pure_Neues_Jahr", 200, 180000);
        QVERIFY(upload.ended);
        QCOMPARE(upload.failures, 0);
        QCOMPARE(upload.arrived, upload.sent);
        QCOMPARE(upload.loginAfter, upload.loginBefore);
    }
};

QTEST_GUILESS_MAIN(TestPureFtpd)
#include "test_pureftpd.moc"
