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

using namespace tachyra;

namespace TestFtp {

bool service(const QStringList& arguments)
{
    QProcess process;
    process.setProgram(FTP_SERVICE_SCRIPT);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    if (!process.waitForFinished(60000)) {
        qWarning() << "ftp.sh" << arguments << "did not finish";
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
        qWarning() << "could not start the FTP test server";
        return false;
    }
    return true;
}

QString loginDir(const QString& user)
{
    return QString("%1/home/%2").arg(kBase, user);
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
    return readFile(QString(kBase) + "/served-cert.pem");
}

int uploadsLogged(const QString& fileName)
{
    const QByteArray log = readFile(QString(kBase) + "/vsftpd.log");
    int count = 0;
    for (const QByteArray& line : log.split('\n')) {
        if (line.contains("OK UPLOAD") && line.contains(("/" + fileName + "\"").toUtf8())) {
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
