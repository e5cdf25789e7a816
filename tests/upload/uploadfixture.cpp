#include "uploadfixture.h"

#include "clock.h"
#include "processrunner.h"
#include "storage.h"
#include "testfiles.h"
#include "uploadqueue.h"
#include "uploadsession.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUuid>
#include <QtDebug>

#include <unistd.h>

using namespace tachyra;

namespace TestFtp {

Kind kind()
{
    static const Kind chosen = [] {
        const QString wanted = qEnvironmentVariable("TACHY_FTP_SERVER", "vsftpd");
        if (wanted == "vsftpd") {
            return Kind::Vsftpd;
        }
        if (wanted == "pure-ftpd") {
            return Kind::PureFtpd;
        }
        qFatal("TACHY_FTP_SERVER must be \"vsftpd\" or \"pure-ftpd\", not \"%s\"",
               qPrintable(wanted));
    }();
    return chosen;
}

QString name()
{
    return kind() == Kind::Vsftpd ? "vsftpd" : "pure-ftpd";
}

int port()
{
    if (kind() == Kind::Vsftpd) {
        return 21;
    }
    // pureftpd.sh takes its port from the same variable.
    const int chosen = qEnvironmentVariableIntValue("PUREFTPD_PORT");
    return chosen > 0 ? chosen : 2121;
}

QString address()
{
    return port() == 21 ? QString(kHost) : QString("%1:%2").arg(kHost).arg(port());
}

QPair<int, int> passivePorts()
{
    return kind() == Kind::Vsftpd ? qMakePair(40100, 40299) : qMakePair(40300, 40499);
}

QString base()
{
    if (kind() == Kind::Vsftpd) {
        return "/tmp/tachy-ftp";
    }
    // pureftpd.sh: $PUREFTPD_BASE, else "pureftpd" in the per-user runtime folder.
    const QString chosen = qEnvironmentVariable("PUREFTPD_BASE");
    if (!chosen.isEmpty()) {
        return chosen;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString dir = !runtime.isEmpty() && QFileInfo(runtime).isDir()
                            ? runtime + "/tachyra"
                            : QString("/tmp/tachyra-%1").arg(::getuid());
    return dir + "/pureftpd";
}

QString loginRefusedReply()
{
    return kind() == Kind::Vsftpd ? "530 Login incorrect" : "530 Login authentication failed";
}

bool service(const QStringList& arguments)
{
    QProcess process;
    process.setProgram(kind() == Kind::Vsftpd ? FTP_SERVICE_SCRIPT : PUREFTPD_SERVICE_SCRIPT);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    if (!process.waitForFinished(120000)) {
        qWarning() << process.program() << arguments << "did not finish";
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool ensureRunning()
{
    if (service({"status"})) {
        return true;
    }
    if (!service({"start"})) {
        qWarning() << "could not start the FTP test server" << name();
        return false;
    }
    return true;
}

QString loginDir(const QString& user)
{
    return QString("%1/home/%2").arg(base(), user);
}

QString yearDir(const QString& user)
{
    const QString dir =
        loginDir(user) + "/Fahrerdaten_" + QString::number(Clock::now().date().year());
    QDir().mkpath(dir);
    return dir;
}

QByteArray servedCertificate()
{
    return readFile(base() + "/served-cert.pem");
}

int uploadsLogged(const QString& fileName)
{
    // vsftpd: '... OK UPLOAD: Client "127.0.0.1", "/Fahrerdaten_2026/a.ddd", 26624 bytes, ...';
    // pure-ftpd (common log format): '... "PUT /<base>/home/<user>/Fahrerdaten_2026/a.ddd" 200
    // ...'.
    const bool vsftpd = kind() == Kind::Vsftpd;
    const QByteArray log = readFile(base() + (vsftpd ? "/vsftpd.log" : "/transfer.log"));
    const QByteArray marker = vsftpd ? "OK UPLOAD" : "\"PUT ";
    const QByteArray end = ("/" + fileName + "\"").toUtf8();
    int count = 0;
    for (const QByteArray& line : log.split('\n')) {
        if (line.contains(marker) && line.contains(end)) {
            ++count;
        }
    }
    return count;
}

} // namespace TestFtp

UploadSandbox::UploadSandbox() : m_workDir(std::make_unique<PortableWorkDir>())
{
    m_previousDataHome = qgetenv("XDG_DATA_HOME");
    if (!m_workDir->isValid()) {
        return;
    }
    // The pinned certificate lives in the per-application data location, in portable mode too.
    qputenv("XDG_DATA_HOME", (m_workDir->path() + "/xdg-data").toUtf8());
    {
        QMutexLocker lock(&queueMutex);
        fileQueue.clear();
    }
    ProcessRunner::setReplacement({});
    Clock::setSource({});
}

UploadSandbox::~UploadSandbox()
{
    ProcessRunner::setReplacement({});
    Clock::setSource({});
    {
        QMutexLocker lock(&queueMutex);
        fileQueue.clear();
    }
    m_workDir.reset();
    if (m_previousDataHome.isEmpty()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", m_previousDataHome);
    }
}

bool UploadSandbox::isValid() const
{
    return m_workDir->isValid();
}

QString UploadSandbox::path() const
{
    return m_workDir->path();
}

void UploadSandbox::configure(const QString& user, const QString& password, const QString& server)
{
    QSettings settings;
    settings.setValue("upload/addr", server);
    settings.setValue("upload/user", user);
    settings.setValue("upload/pass", password);
}

QString UploadSandbox::folder(const QString& name) const
{
    const QString dir = m_workDir->filePath(name);
    QDir().mkpath(dir);
    return dir;
}

QByteArray dddContent(int size, int seed)
{
    QByteArray content(size, Qt::Uninitialized);
    quint32 state = 2166136261u ^ static_cast<quint32>(seed);
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        content[i] = static_cast<char>(state >> 24);
    }
    return content;
}

QString writeFile(const QString& dir, const QString& name, const QByteArray& content)
{
    const QString path = QDir(dir).absoluteFilePath(name);
    writeTestFile(path, content);
    return path;
}

QByteArray readFile(const QString& path)
{
    return readTestFile(path);
}

QString uniqueDddName(const QString& stem)
{
    return stem + "_" + QUuid::createUuid().toString(QUuid::Id128).left(12) + ".ddd";
}

QHash<QString, QByteArray> queueBatch(const QString& dir, const QString& stem, int count,
                                      int firstSeed)
{
    QHash<QString, QByteArray> contents;
    QMutexLocker lock(&queueMutex);
    for (int i = 0; i < count; ++i) {
        const QString name = QString("%1_%2.ddd").arg(stem).arg(i, 3, 10, QChar('0'));
        contents.insert(name, dddContent(26 * 1024, firstSeed + i));
        fileQueue.append(QFileInfo(writeFile(dir, name, contents[name])));
    }
    return contents;
}

MissingYearDirUpload uploadIntoMissingYearDir(const QString& archive, const QString& loginDir,
                                              const QString& yearDir, const QString& stem,
                                              int firstSeed, int timeoutMs)
{
    MissingYearDirUpload result;
    QDir(yearDir).removeRecursively();
    QFile::remove(yearDir);
    result.loginBefore = QDir(loginDir).entryList(QDir::Files);
    QList<QFileInfo> files;
    for (int i = 0; i < 20; ++i) {
        const QString name = uniqueDddName(QString("%1_%2").arg(stem).arg(i));
        result.sent.insert(name, dddContent(26 * 1024, firstSeed + i));
        files << QFileInfo(writeFile(archive, name, result.sent[name]));
    }
    tachyra::UploadSession session;
    QSignalSpy ended(&session, &tachyra::UploadSession::allWorkersEnded);
    QSignalSpy failed(&session, &tachyra::UploadSession::uploadFailed);
    session.start(files, 3, true);
    result.ended = ended.wait(timeoutMs);
    result.failures = failed.size();
    for (const QString& name : QDir(yearDir).entryList(QDir::Files)) {
        result.arrived.insert(name, readFile(yearDir + "/" + name));
    }
    result.loginAfter = QDir(loginDir).entryList(QDir::Files);
    QDir(yearDir).removeRecursively();
    return result;
}
