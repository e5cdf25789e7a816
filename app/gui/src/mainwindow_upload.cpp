// The main window's part of the upload: starting workers and turning their signals into the
// status icons and message boxes.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "appsettings.h"
#include "archive.h"
#include "complianceparts.h"
#include "fatalerrorbox.h"
#include "globals.h"
#include "labelicon.h"
#include "quarantine.h"
#include "trayicon.h"
#include "uploadcandidates.h"
#include "uploadsession.h"

#include <QMessageBox>
#include <QtDebug>

#include <exception>
#include <stdexcept>

namespace tachyra {

namespace {

constexpr const char* kIconUpload = ":/icons/img/png/upload.png";
constexpr int kUploadWorkers = 4;

const char* const kPlainFtpText =
    "Das Zertifikat des Servers hat sich geändert. Die Daten wurden unverschlüsselt übertragen. "
    "Bitte prüfen Sie das Serverzertifikat in den Einstellungen.";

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
    m_plainFtpSinceUploadStart = false;
    uploadSession().start(files, kUploadWorkers, true);
}

UploadSession& MainWindow::uploadSession()
{
    if (m_uploadSession == nullptr) {
        m_uploadSession = new UploadSession(this);
        connect(m_uploadSession, &UploadSession::allUploaded, this, &MainWindow::ftpUploaded);
        connect(m_uploadSession, &UploadSession::uploadFailed, this, &MainWindow::ftpError);
        connect(m_uploadSession, &UploadSession::filesQuarantined, this,
                &MainWindow::displayFailedFiles);
        followUploadsOf(*m_uploadSession);
    }
    return *m_uploadSession;
}

void MainWindow::stopAllUploads()
{
    if (m_uploadSession != nullptr) {
        m_uploadSession->stop();
    }
}

void MainWindow::actionSenden_ohne_auslesen_triggered()
{
    uploadFTP();
}

// Stopped workers, by an error or by the user, do not count here (see UploadSession).
void MainWindow::ftpUploaded()
{
    qInfo() << "All files uploaded successfully";
    setLabelIcon(m_ui->lbl_ServerResponse, m_plainFtpSinceUploadStart ? kIconWarning : kIconOk);
    setLabelIcon(m_ui->lbl_UploadResponse, kIconOk);
}

void MainWindow::followUploadsOf(UploadSession& session)
{
    connect(&session, &UploadSession::sentWithoutEncryption, this, &MainWindow::plainFtpUsed);
    journalUploadsOf(session);
}

// The files still reach a server whose certificate was renewed, but not unnoticed: the user
// learns once per run, in the window when it is shown, else in the tray.
void MainWindow::plainFtpUsed()
{
    m_plainFtpSinceUploadStart = true;
    setLabelIcon(m_ui->lbl_ServerResponse, kIconWarning);
    if (m_toldAboutPlainFtp) {
        return;
    }
    if (isHidden()) {
        if (TrayIcon* tray = m_compliance->tray) {
            m_toldAboutPlainFtp = true;
            qInfo() << "Told the user in the tray about the upload over plain FTP";
            tray->showMessage(QStringLiteral("Tachyra"), tr(kPlainFtpText));
        }
        return;
    }
    // Set before the box: its event loop delivers further reports.
    m_toldAboutPlainFtp = true;
    QMessageBox::information(this, tr("Zertifikat geändert"), tr(kPlainFtpText));
}

void MainWindow::ftpError(QString message, QString userMessage)
{
    qCritical().noquote() << "FTP error: " + message;
    setLabelIcon(m_ui->lbl_ServerResponse, kIconError);
    setLabelIcon(m_ui->lbl_UploadResponse, kIconError);
    stopAllUploads();
    showFatalErrorBox(std::runtime_error(("Upload fehlgeschlagen: " + userMessage).toStdString()));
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
