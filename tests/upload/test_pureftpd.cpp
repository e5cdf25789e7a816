// Uploads against a second real FTP server (pure-ftpd on port 2121, explicit TLS, virtual
// users): the address with its port reaches openssl and curl, and a missing year directory is
// created there too.
#include "clock.h"
#include "ftpconnection.h"
#include "uploadfixture.h"
#include "uploadqueue.h"
#include "uploadsession.h"
#include "uploadurl.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

#include "programidentity.h"

using namespace tachyra;

namespace {

constexpr const char* kAddress = "127.0.0.1:2121";

// Where the service script keeps the server's state (its default, see the script).
QString serverBase()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString dir = !runtime.isEmpty() && QFileInfo(runtime).isDir()
                            ? runtime + "/tachyra"
                            : QString("/tmp/tachyra-%1").arg(::getuid());
    return dir + "/pureftpd";
}

QString loginDir(const QString& user)
{
    return serverBase() + "/home/" + user;
}

QString yearDirOf(const QString& user)
{
    return loginDir(user) + "/" + yearDirectoryName(Clock::now().date());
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
        QProcess script;
        script.start("bash", {PUREFTPD_SERVICE_SCRIPT, "start"});
        QVERIFY(script.waitForFinished(120000));
        QVERIFY2(script.exitCode() == 0, script.readAllStandardError().constData());
    }
    void cleanup()
    {
        QMutexLocker lock(&queueMutex);
        fileQueue.clear();
    }

    // No pinned certificate yet: openssl fetches it from the port, curl sends over it.
    void addressWithPortUploadsIntact()
    {
        UploadSandbox sandbox;
        QVERIFY(sandbox.isValid());
        sandbox.configure(TestFtp::kUser, TestFtp::kPassword, kAddress);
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
            archive, loginDir(TestFtp::kNoYearDirUser), yearDirOf(TestFtp::kNoYearDirUser),
            "C_Pure_Neues_Jahr", 200, 180000);
        QVERIFY(upload.ended);
        QCOMPARE(upload.failures, 0);
        QCOMPARE(upload.arrived, upload.sent);
        QCOMPARE(upload.loginAfter, upload.loginBefore);
    }
};

QTEST_GUILESS_MAIN(TestPureFtpd)
#include "test_pureftpd.moc"
