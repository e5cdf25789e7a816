#include "ftpconnection.h"

#include "appsettings.h"
#include "archive.h"
#include "certificatefetcher.h"
#include "clock.h"
#include "filecontent.h"
#include "quarantine.h"
#include "redaction.h"
#include "storage.h"
#include "uploadcandidates.h"
#include "uploadqueue.h"
#include "uploadurl.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <QtDebug>

#include <exception>

namespace tachyra {

FtpConnection::FtpConnection(QObject* parent) : QObject(parent) {}

void FtpConnection::setup(bool deleteAfterUpload)
{
    m_deleteAfterUpload = deleteAfterUpload;
}

void FtpConnection::stopUpload()
{
    qInfo() << "received signal, to stop upload.";
    m_stopRequested = true;
    m_running = false;
}

void FtpConnection::process()
{
    // A stop that arrives before the thread got here still counts.
    m_running = !m_stopRequested;
    bool ownError = false;
    while (m_running) {
        QFileInfo file;
        {
            QMutexLocker lock(&queueMutex);
            if (fileQueue.isEmpty()) {
                break;
            }
            file = fileQueue.takeFirst();
        }
        // Not the cached answer: another worker may have sent and deleted a queued twin.
        if (!QFileInfo::exists(file.absoluteFilePath())) {
            qCritical() << "Somehow trying to access file, that is not present on disk: "
                        << file.absoluteFilePath();
            ownError = true;
        } else {
            try {
                sendFile(file.absoluteFilePath(), file.fileName(), QString());
            } catch (const InvalidServerAddress& exception) {
                // Changed under a running upload: no file can go, so one error and an end.
                emit error(QString::fromUtf8(exception.what()));
                ownError = true;
                m_running = false;
                QMutexLocker lock(&queueMutex);
                fileQueue.prepend(file);
            } catch (const std::exception& exception) {
                emit error(redactUploadPassword(QString::fromUtf8(exception.what())));
                ownError = true;
            }
        }
    }
    m_running = false;
    {
        QMutexLocker lock(&queueMutex);
        if (fileQueue.isEmpty() && !ownError) {
            qInfo() << "no errors during upload";
            emit finished();
        }
    }
    if (auto* app = QCoreApplication::instance(); app != nullptr && thread() != app->thread()) {
        moveToThread(app->thread());
    }
    emit loopEnded();
}

void FtpConnection::sendFile(const QString& localPath, const QString& fileName, const QString& url)
{
    if (!uploadConfigExists()) {
        emit error("FTP not configured");
        return;
    }
    m_currentFile = localPath;
    m_currentFileDigest = fileSha256(localPath);
    const QString targetUrl = url.isEmpty() ? buildUploadUrl(fileName, true) : url;
    // A given URL is the retry into the server's top folder.
    m_currentDirectory = url.isEmpty() ? yearDirectoryName(Clock::now().date()) : QString();
    const QString user = settingValue(settingskeys::kUploadUser).toString();
    const QString password = settingValue(settingskeys::kUploadPass).toString();
    const QString server = settingValue(settingskeys::kUploadAddr).toString();

    CertificateFetcher fetcher(server);
    const Send send{fetcher, targetUrl, localPath,    fileName, trustedCertificatePath(),
                    user,    password,  url.isEmpty()};
    // The fetcher waits for every program it runs, so all of these are served right here.
    connect(
        &fetcher, &CertificateFetcher::certificateFetched, this,
        [&send](const QString& certificate) {
            saveTrustedCertificate(certificate);
            send.fetcher.proceedWithFTPSConnection(send.url, send.localPath, send.certificatePath,
                                                   true);
        },
        Qt::DirectConnection);
    connect(
        &fetcher, &CertificateFetcher::errorOccurred, this,
        [this, &send](const QString& message, CertificateFetcher::Failure failure) {
            onCertificateError(message, failure, send);
        },
        Qt::DirectConnection);
    connect(
        &fetcher, &CertificateFetcher::directoryCreated, this,
        [this] { emit directoryCreated(m_currentDirectory); }, Qt::DirectConnection);
    connect(&fetcher, &CertificateFetcher::uploadSuccessful, this,
            &FtpConnection::uploadProcessDone, Qt::DirectConnection);

    tryConnectWithSavedCertificate(targetUrl, localPath, fetcher);
}

void FtpConnection::tryConnectWithSavedCertificate(const QString& url, const QString& localPath,
                                                   CertificateFetcher& fetcher)
{
    const QString certificatePath = trustedCertificatePath();
    if (QFile::exists(certificatePath)) {
        fetcher.proceedWithFTPSConnection(url, localPath, certificatePath, true);
    } else {
        fetcher.fetchFTPSCertificate();
    }
}

void FtpConnection::onCertificateError(const QString& message, CertificateFetcher::Failure failure,
                                       const Send& send)
{
    qDebug().noquote() << redactPassword(
        "Error occurred: " + message + " for file: " + send.localPath + ", used url: " + send.url,
        send.password);

    switch (failure) {
    case CertificateFetcher::Failure::CertificateRejected:
        // The server presents another certificate than the pinned one: send in the clear
        // rather than not at all, and keep the pinned file as it is. Never silently: the
        // session tells the log and the user.
        emit plainFtpFallback();
        send.fetcher.proceedWithFTPSConnection(send.url, send.localPath, send.certificatePath,
                                               false);
        return;
    case CertificateFetcher::Failure::UrlRefused:
        if (!send.fetcher.testConnection(send.user, send.password)) {
            qCritical().noquote() << "FTP login details dont match our records! user: " +
                                         send.user + ", password: " + kRedacted;
            uploadProcessFailed("Login details are wrong, please check username and password "
                                "for your account in the Settings.");
            return;
        }
        quarantineAndContinue(send);
        return;
    case CertificateFetcher::Failure::DirectoryDenied:
        // Once, into the login directory; a server that refuses that too gets the error.
        if (send.yearDirectory) {
            sendFile(send.localPath, send.fileName, buildUploadUrl(send.fileName, false));
            return;
        }
        break;
    case CertificateFetcher::Failure::Other:
        break;
    }
    uploadProcessFailed(message);
}

// The server accepts our login, so curl refused the file's name: move the file aside where the
// user finds it, then go on with what is waiting.
void FtpConnection::quarantineAndContinue(const Send& send)
{
    moveToQuarantine(send.localPath, QuarantineCause::UploadRefused);

    QList<QFileInfo> files = archiveGetDddFiles();
    files += extDirGetDDDFiles();
    if (files.isEmpty()) {
        return;
    }
    const QFileInfo next = files.first();
    if (!QFileInfo::exists(next.absoluteFilePath())) {
        qCritical() << "Somehow trying to access file, that is not present on disk: "
                    << next.absoluteFilePath();
        return;
    }
    sendFile(next.absoluteFilePath(), next.fileName(), QString());
}

void FtpConnection::uploadProcessDone()
{
    if (!m_currentFile) {
        return;
    }
    const QString path = *m_currentFile;
    if (m_deleteAfterUpload && fileSha256(path) != m_currentFileDigest) {
        qCritical() << "File" << path
                    << "changed while it was uploaded, keeping it for the next upload";
    } else if (m_deleteAfterUpload && !QFile::remove(path)) {
        emit error("Failed to remove file " + path);
        m_currentFile.reset();
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (const int count = quarantineCountIfOnlyQuarantineLeft(folder); count > 0) {
        emit unuploadedFiles(count, quarantinePath(folder));
    }
    emit uploadConfirmed(QFileInfo(path).fileName(),
                         QString::fromLatin1(m_currentFileDigest.value_or(QByteArray()).toHex()),
                         settingValue(settingskeys::kUploadAddr).toString(), m_currentDirectory);
    emit done(path);
    m_currentFile.reset();
}

void FtpConnection::uploadProcessFailed(QString message)
{
    message = redactUploadPassword(message);
    qCritical().noquote() << "uploading files failed: " + message;
    emit error("uploading files failed: " + message);
}

} // namespace tachyra
