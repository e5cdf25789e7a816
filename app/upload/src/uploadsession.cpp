#include "uploadsession.h"

#include "appsettings.h"
#include "certificatefetcher.h"
#include "ftpconnection.h"
#include "redaction.h"
#include "serveraddress.h"
#include "uploadmessages.h"
#include "uploadqueue.h"
#include "uploadurl.h"
#include "uploadworkers.h"

#include <QMutexLocker>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <algorithm>

namespace tachyra {

namespace {

// What the end of a session waits at most for a worker's current file (curl's own limit, 30 s,
// and some slack).
constexpr int kEndWaitMs = 35000;

} // namespace

UploadSession::UploadSession(QObject* parent) : QObject(parent) {}

UploadSession::~UploadSession()
{
    for (const QPointer<FtpConnection>& worker : std::as_const(m_workers)) {
        if (worker) {
            worker->stopUpload();
        }
    }
    wait(kEndWaitMs);
}

void UploadSession::start(const QList<QFileInfo>& files, int workerCount, bool deleteAfterUpload)
{
    // An address curl cannot take would make every file look refused; it is the settings'
    // fault, told once, and no file is queued or touched.
    const QString server = settingValue(settingskeys::kUploadAddr).toString();
    if (!server.trimmed().isEmpty() && !parseServerAddress(server)) {
        const QString message = QString::fromUtf8(InvalidServerAddress(server).what());
        qCritical().noquote() << "Upload not started:" << message;
        emit uploadFailed(message, invalidServerAddressUserText(server));
        if (m_running == 0) {
            // Queued, so a caller learns of the end after start() returned, as with workers.
            QTimer::singleShot(0, this, [this] {
                if (m_running == 0) {
                    emit allWorkersEnded();
                }
            });
        }
        return;
    }
    {
        // A file already waiting is not queued again: with the server away, every background
        // tick would otherwise add the whole archive once more.
        QMutexLocker lock(&queueMutex);
        QSet<QString> waiting;
        for (const QFileInfo& file : std::as_const(fileQueue)) {
            waiting.insert(file.absoluteFilePath());
        }
        for (const QFileInfo& file : files) {
            if (!waiting.contains(file.absoluteFilePath())) {
                waiting.insert(file.absoluteFilePath());
                fileQueue.append(file);
            }
        }
    }
    m_workers.removeAll(nullptr);
    m_threads.removeAll(nullptr);
    m_fallbackReported = false;
    m_directoryCreationLogged = false;
    for (int i = 0; i < workerCount; ++i) {
        auto* worker = new FtpConnection();
        worker->setup(deleteAfterUpload);
        connect(worker, &FtpConnection::done, this, &UploadSession::fileUploaded);
        connect(worker, &FtpConnection::uploadConfirmed, this, &UploadSession::uploadConfirmed);
        connect(worker, &FtpConnection::error, this, &UploadSession::onWorkerError);
        connect(worker, &FtpConnection::unuploadedFiles, this, &UploadSession::filesQuarantined);
        connect(worker, &FtpConnection::finished, this, &UploadSession::onWorkerFinished);
        connect(worker, &FtpConnection::loopEnded, this, &UploadSession::onWorkerEnded);
        connect(worker, &FtpConnection::plainFtpFallback, this, &UploadSession::onPlainFtpFallback);
        connect(worker, &FtpConnection::directoryCreated, this, &UploadSession::onDirectoryCreated);
        m_current.append(worker);
        m_workers.append(worker);
        ++m_running;
        m_threads.append(startUploadWorker(worker));
    }
}

void UploadSession::stop()
{
    for (const QPointer<FtpConnection>& worker : std::as_const(m_current)) {
        if (worker) {
            worker->stopUpload();
        }
    }
    m_current.clear();
}

bool UploadSession::wait(int timeoutMs)
{
    return waitForThreads(m_threads, timeoutMs);
}

void UploadSession::stopAll()
{
    stopUploadWorkers();
}

bool UploadSession::waitForAll(int timeoutMs)
{
    return waitForUploadWorkers(timeoutMs);
}

bool UploadSession::testConnection(const QString& server, const QString& user,
                                   const QString& password)
{
    return CertificateFetcher(server).testConnection(user, password);
}

void UploadSession::onWorkerError(QString message)
{
    // Workers hide the password already; the box and the log must not depend on that alone.
    message = redactUploadPassword(message);
    emit uploadFailed(message, userMessageForUploadError(message));
}

// A worker that was stopped, by an error or by the user, still reports "finished" when it ran
// dry; that must not count as success.
void UploadSession::onWorkerFinished()
{
    const auto* reporter = qobject_cast<FtpConnection*>(sender());
    if (reporter != nullptr &&
        std::none_of(m_current.cbegin(), m_current.cend(),
                     [reporter](const QPointer<FtpConnection>& w) { return w == reporter; })) {
        return;
    }
    m_current.clear();
    emit allUploaded();
}

void UploadSession::onWorkerEnded()
{
    if (--m_running > 0) {
        return;
    }
    m_running = 0;
    emit allWorkersEnded();
}

void UploadSession::onPlainFtpFallback()
{
    if (m_fallbackReported) {
        return;
    }
    m_fallbackReported = true;
    qCritical() << "The server's certificate no longer matches the pinned one: files are sent "
                   "over plain FTP, login and data unencrypted";
    emit sentWithoutEncryption();
}

// Several workers may each find the directory missing at the same moment; one line per start.
void UploadSession::onDirectoryCreated(QString directory)
{
    if (m_directoryCreationLogged) {
        return;
    }
    m_directoryCreationLogged = true;
    qInfo().noquote() << "The directory" << directory
                      << "was missing on the server and has been created";
}

} // namespace tachyra
