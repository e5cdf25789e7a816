// The main window's share of the download checks: the signature check and the journal row
// between the archive write and the card's stamp, the card's last download at insertion, the
// driver overview and the daily reminder of overdue cards.

#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "appsettings.h"
#include "archive.h"
#include "carddownload.h"
#include "clock.h"
#include "complianceparts.h"
#include "downloadcheck.h"
#include "duestatus.h"
#include "historyimport.h"
#include "journalrow.h"
#include "overview.h"
#include "overviewdialog.h"
#include "settingskeys.h"
#include "storage.h"
#include "trayicon.h"
#include "trustedroots.h"
#include "uploadsession.h"

#include <tvxcard/drivercard.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QtDebug>

namespace tachyra {

namespace {

QString settingsFolder()
{
    return QFileInfo(settingsFilePath()).absolutePath();
}

QString colourOf(DueStatus status)
{
    switch (status) {
    case DueStatus::DueSoon:
        return QStringLiteral("color: rgb(242, 148, 5);");
    case DueStatus::Overdue:
        return QStringLiteral("color: rgb(200, 0, 0);");
    case DueStatus::Ok:
        break;
    }
    return {};
}

int countOverdue(Journal& journal)
{
    return overdueCount(overviewRows(journal.driverSummaries(), Clock::now().date()));
}

} // namespace

QString journalPath()
{
    return settingsFolder() + QStringLiteral("/journal.sqlite");
}

QString extraRootsFolder()
{
    return settingsFolder() + QStringLiteral("/roots");
}

ComplianceParts::ComplianceParts()
    : journal(journalPath()), reminder([this] { return countOverdue(journal); })
{}

void MainWindow::setupCompliance()
{
    m_compliance = std::make_unique<ComplianceParts>();
    connect(&m_compliance->journal, &Journal::unavailable, this, [this](const QString& message) {
        if (isHidden()) {
            return;
        }
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tachyra"), message,
                                    QMessageBox::Ok, this);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
    });
    connect(m_ui->actionFahreruebersicht, &QAction::triggered, this,
            &MainWindow::actionFahreruebersicht_triggered);
    connect(&m_compliance->reminder, &OverdueReminder::remind, this,
            &MainWindow::showOverdueReminder);

    // A journal created now starts with what the archive and the watched folder still hold.
    // Only folders that exist: creating the archive is the first download's business.
    QStringList folders;
    const QString archive = dataBaseDir() + "/Archiv";
    if (QFileInfo(archive).isDir()) {
        folders << archive;
    }
    const QString watched = settingValue(settingskeys::kExtWatchList).toString();
    if (!watched.isEmpty()) {
        folders << watched;
    }
    if (const auto imported = importHistoryIfPending(
            m_compliance->journal, folders, historyDecoder(loadExtraRoots(extraRootsFolder())))) {
        qCritical() << "Journal created with" << imported->rows.size() << "downloads from"
                    << folders;
    }
}

void MainWindow::attachTray(TrayIcon* tray)
{
    m_compliance->tray = tray;
    if (!tray) {
        m_compliance->reminder.stop();
        return;
    }
    connect(tray, &TrayIcon::messageClicked, this, [this] {
        restoreFromTray();
        actionFahreruebersicht_triggered();
    });
    m_compliance->reminder.start();
}

void MainWindow::showOverdueReminder(const QString& text)
{
    qCritical().noquote() << "Reminder:" << text;
    if (m_compliance->tray) {
        m_compliance->tray->showMessage(QStringLiteral("Tachyra"), text);
    }
}

void MainWindow::checkStoredDownload(const StoredDownload& download)
{
    const CheckedDownload checked =
        checkDownload(download.data, loadExtraRoots(extraRootsFolder()));
    const Verification verification = checked.decoded ? checked.verification : Verification{};
    qCritical().noquote() << verificationLogLine(download.fileName, checked.report, verification);
    m_compliance->lastVerification = verification;

    m_compliance->journal.recordDownload(journalRowFor(download, verification));
}

void MainWindow::addVerificationToBox(QMessageBox& box)
{
    const std::optional<Verification> verification =
        std::exchange(m_compliance->lastVerification, std::nullopt);
    if (!verification) {
        return;
    }
    box.setText(box.text() + "\n" + verificationBoxLine(*verification));
    box.setIcon(verification->outcome == Verification::Outcome::Valid ? QMessageBox::Information
                                                                      : QMessageBox::Warning);
}

void MainWindow::showLastDownload(tvxcard::DriverCard& card)
{
    m_ui->lbl_LastDownload->clear();
    std::optional<QDateTime> cardTime;
    try {
        if (const auto stamp = card.readLastDownloadTime()) {
            cardTime = cardTimeToDateTime(*stamp);
        }
    } catch (const std::exception& error) {
        qWarning() << "Could not read the card's last download time:" << error.what();
        return;
    }
    const std::optional<LastDownloadLine> line = lastDownloadLine(cardTime, Clock::now().date());
    if (!line) {
        return;
    }
    m_ui->lbl_LastDownload->setStyleSheet(colourOf(line->status));
    m_ui->lbl_LastDownload->setText(line->text);
    qInfo().noquote() << "Card's last download:" << cardTime->toString(Qt::ISODate);
}

void MainWindow::actionFahreruebersicht_triggered()
{
    QString archive;
    try {
        archive = archiveGetDirectory();
    } catch (const std::exception& error) {
        qCritical() << "No archive for the overview:" << error.what();
    }
    OverviewDialog dialog(m_compliance->journal, archive, this);
    connect(&dialog, &OverviewDialog::evaluationRequested, this, &MainWindow::evaluateWrittenFile);
    dialog.exec();
}

void MainWindow::journalUploadsOf(UploadSession& session)
{
    // Queued to this thread by the session: the workers never write the journal themselves.
    connect(&session, &UploadSession::uploadConfirmed, this,
            [this](const QString& fileName, const QString& sha256, const QString& host,
                   const QString& directory) {
                m_compliance->journal.recordUpload(
                    {Clock::now().toUTC(), fileName, sha256, host, directory});
            });
}

Journal& MainWindow::journal()
{
    return m_compliance->journal;
}

} // namespace tachyra
