// The main window's part of the upload: starting workers and turning their signals into the
// status icons and message boxes.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "appsettings.h"
#include "archive.h"
#include "fatalerrorbox.h"
#include "ftpconnection.h"
#include "globals.h"
#include "labelicon.h"
#include "quarantine.h"
#include "redaction.h"
#include "uploadcandidates.h"
#include "uploadmessages.h"
#include "uploadqueue.h"
#include "uploadworkers.h"

#include <QMessageBox>
#include <QMutexLocker>
#include <QtDebug>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace tachyra {

namespace {

constexpr const char* kIconUpload = ":/icons/img/png/upload.png";
constexpr int kUploadWorkers = 4;

} // namespace

void MainWindow::uploadFTP()
{
    QList<QFileInfo> files;
    try {
        files = archiveGetDddFiles();
    } catch (const std::exception& error) {
        // The archive folder cannot be created: nothing can be listed, so nothing is sent.
        qCritical() << "Could not list the archive for the upload:" << error.what();
        showFatalErrorBox(error);
        return;
    }
    if (settingValue(settingskeys::kExtAutoUpload).toBool()) {
        files += extDirGetDDDFiles();
    }
    qInfo().noquote() << QString::number(files.size()) + " files to be uploaded";

    if (files.isEmpty()) {
        if (isHidden()) {
            return;
        }
        if (const QString watched = watchedDirectory(); !watched.isEmpty()) {
            if (const int count = quarantineCountIfOnlyQuarantineLeft(watched); count > 0) {
                displayFailedFiles(count, quarantinePath(watched));
                return;
            }
        }
        qCritical() << "User requested upload but archive is empty. Doing nothing.";
        QMessageBox::warning(this, tr("Archiv leer"),
                             tr("Das Archiv und externe Odner sind leer.\nKein Hochladen möglich."),
                             QMessageBox::Ok);
        return;
    }

    setLabelIcon(m_ui->lbl_UploadResponse, kIconUpload);
    {
        QMutexLocker lock(&queueMutex);
        fileQueue.append(files);
    }
    for (int i = 0; i < kUploadWorkers; ++i) {
        auto* worker = new FtpConnection();
        worker->setup(true);
        connect(worker, &FtpConnection::finished, this, &MainWindow::ftpUploaded);
        connect(worker, &FtpConnection::error, this, &MainWindow::ftpError);
        connect(worker, &FtpConnection::unuploadedFiles, this, &MainWindow::displayFailedFiles);
        uploadWorkers.emplace_back(worker);
        startUploadWorker(worker);
    }
}

void MainWindow::stopAllUploads()
{
    for (const QPointer<FtpConnection>& worker : uploadWorkers) {
        if (worker) {
            worker->stopUpload();
        }
    }
    uploadWorkers.clear();
}

void MainWindow::actionSenden_ohne_auslesen_triggered()
{
    uploadFTP();
}

void MainWindow::ftpUploaded()
{
    // A worker that was stopped, by an error or by the user, still reports "finished" when it
    // ran dry; that must not turn the error icons back to success.
    const auto* reporter = qobject_cast<FtpConnection*>(sender());
    if (reporter != nullptr &&
        std::none_of(uploadWorkers.cbegin(), uploadWorkers.cend(),
                     [reporter](const QPointer<FtpConnection>& w) { return w == reporter; })) {
        return;
    }
    qInfo() << "All files uploaded successfully";
    uploadWorkers.clear();
    setLabelIcon(m_ui->lbl_ServerResponse, kIconOk);
    setLabelIcon(m_ui->lbl_UploadResponse, kIconOk);
}

void MainWindow::ftpError(QString message)
{
    // Workers hide the password already; the box and the log must not depend on that alone.
    message = redactUploadPassword(message);
    qCritical().noquote() << "FTP error: " + message;
    setLabelIcon(m_ui->lbl_ServerResponse, kIconError);
    setLabelIcon(m_ui->lbl_UploadResponse, kIconError);
    const QString shown = userMessageForUploadError(message);
    stopAllUploads();
    showFatalErrorBox(std::runtime_error(("Upload fehlgeschlagen: " + shown).toStdString()));
}

void MainWindow::displayFailedFiles(int count, QString path)
{
    if (count < 1) {
        return;
    }
    if (theMainWindow && *theMainWindow && (*theMainWindow)->isHidden()) {
        return;
    }
    QMessageBox box(QMessageBox::Warning, "Warnung!",
                    QString::number(count) +
                        " Dateien waren fehlerhaft und wurden nicht übertragen.\nDie felerhaften "
                        "Dateien finden sie im Ordner: " +
                        path + ".");
    box.exec();
}

} // namespace tachyra
