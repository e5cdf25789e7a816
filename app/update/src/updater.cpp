#include "updater.h"

#include "httpclient.h"
#include "httpfetch.h"
#include "installation.h"
#include "installerstarter.h"
#include "ui_updater.h"
#include "updatemanifesturl.h"
#include "version.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QMessageBox>
#include <QMetaEnum>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <exception>
#include <stdexcept>

namespace tachyra {

namespace {

constexpr const char* kIconUnknown = ":/icons/img/png/unknown.png";
constexpr const char* kIconOk = ":/icons/img/png/ok.png";
constexpr const char* kIconError = ":/icons/img/png/error.png";

// A manifest is four short lines; an installer a few dozen megabytes. Anything far larger is
// not what the update server publishes.
constexpr qint64 kMaxManifestBytes = 64 * 1024;
constexpr qint64 kMaxInstallerBytes = qint64(2) * 1024 * 1024 * 1024;

QString iconText(const char* icon)
{
    return QStringLiteral("<img src='%1' />").arg(QLatin1String(icon));
}

void showFailureBox(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, "Update fehlgeschlagen!", message);
    box.exec();
}

} // namespace

Updater::Updater(QWidget* parent) : Updater(parent, updateManifestUrl()) {}

Updater::Updater(QWidget* parent, const QUrl& manifestUrl)
    : QDialog(parent), ui(new Ui::Updater), m_checkClient(new net::HttpClient(this)),
      m_downloadClient(new net::HttpClient(this)), m_manifestUrl(manifestUrl)
{
    ui->setupUi(this);
    ui->btnUpdate->setEnabled(false);
    ui->btnRecheck->setEnabled(false);
    connect(ui->btnUpdate, &QPushButton::clicked, this, &Updater::btnUpdate_clicked);
    connect(ui->btnCancel, &QPushButton::clicked, this, &Updater::btnCancel_clicked);
    connect(ui->btnRecheck, &QPushButton::clicked, this, &Updater::btnRecheck_clicked);
    startUpdateCheck();
}

Updater::~Updater()
{
    delete ui;
}

void Updater::showIdleLabels()
{
    ui->lblUpdateAvailable->setText(iconText(kIconUnknown));
    ui->lblCurrentVersion->setText(kTachyraVersion);
    ui->lblLatestVersion->setText("???");
}

void Updater::dropRequest(QPointer<net::HttpFetch>& request)
{
    // A reply that is no longer wanted must not be handled after the new one.
    if (request) {
        request->disconnect(this);
        request->abort();
        request->deleteLater();
    }
    request = nullptr;
}

void Updater::startUpdateCheck()
{
    showIdleLabels();
    ui->btnRecheck->setEnabled(false);
    ui->btnUpdate->setEnabled(false);
    dropRequest(m_check);
    net::HttpFetch* reply = m_checkClient->get(m_manifestUrl, kMaxManifestBytes);
    m_check = reply;
    connect(reply, &net::HttpFetch::progress, this, &Updater::downloadProgress);
    connect(reply, &net::HttpFetch::finished, this, [this, reply] { isUpdateAvailable(reply); });
}

void Updater::btnRecheck_clicked()
{
    ui->btnRecheck->setEnabled(false);
    ui->btnUpdate->setEnabled(false);
    dropRequest(m_check);
    startUpdateCheck();
}

void Updater::btnCancel_clicked()
{
    close();
}

void Updater::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // Without a known length the bar shows that something is going on.
    ui->progressUpdate->setMaximum(bytesTotal > 0 ? int(qMin<qint64>(bytesTotal, INT_MAX)) : 0);
    if (bytesTotal > 0) {
        ui->progressUpdate->setValue(
            int(bytesTotal > INT_MAX ? bytesReceived * INT_MAX / bytesTotal : bytesReceived));
    }
}

void Updater::isUpdateAvailable(net::HttpFetch* reply)
{
    ui->btnRecheck->setEnabled(true);
    reply->deleteLater();
    if (reply == m_check)
        m_check = nullptr;
    ui->progressUpdate->setMaximum(100);
    ui->progressUpdate->reset();
    if (!reply->succeeded()) {
        qCritical().noquote() << "Manifest request failed:" << reply->errorString();
        updateCheckFailed(reply->networkError());
        return;
    }
    try {
        const Update offered(reply->body());
        if (offered.isUpdateNewer()) {
            qCritical().noquote() << "Have new version " + QString::fromUtf8(offered.version) +
                                         ", current is " + kTachyraVersion;
            update = offered;
        } else {
            qCritical().noquote() << "Version " + QString::fromUtf8(offered.version) +
                                         " not newer than current " + kTachyraVersion;
        }
        if (update) {
            ui->lblLatestVersion->setText(QString::fromUtf8(update->version));
            ui->btnUpdate->setEnabled(true);
            ui->lblUpdateAvailable->setText(iconText(kIconOk));
        } else {
            ui->lblLatestVersion->setText(QString::fromUtf8(offered.version));
            ui->btnUpdate->setEnabled(false);
            ui->lblUpdateAvailable->setText(iconText(kIconError));
        }
    } catch (const std::exception& error) {
        qCritical().noquote() << QString("Failed to validate update: ") + error.what();
        showFailureBox(QString::fromUtf8(error.what()));
    }
}

void Updater::updateCheckFailed(QNetworkReply::NetworkError error)
{
    clearFailedUpdate();
    qCritical().noquote() << QString("Failed to check for update: ") +
                                 QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(
                                     error);
    QMessageBox::warning(nullptr, "Fehler!",
                         "Nach neuen Updates konnte nicht gesucht werden. Bitte versuchen Sie es "
                         "erneut.");
}

void Updater::clearFailedUpdate()
{
    update.reset();
    dropRequest(m_download);
    ui->btnRecheck->setEnabled(true);
    ui->btnUpdate->setEnabled(false);
    showIdleLabels();
}

void Updater::btnUpdate_clicked()
{
    ui->btnUpdate->setEnabled(false);
    if (!update) {
        // The button is enabled only while an update is held.
        qCritical() << "Update button was clickable despite no update being available! This is a "
                       "bug.";
        return;
    }
    dropRequest(m_download);
    startDownloadAndInstallUpdate();
}

void Updater::startDownloadAndInstallUpdate()
{
    ui->btnUpdate->setEnabled(false);
    if (update->url.scheme() != QLatin1String("https")) {
        // The digest comes from the manifest over HTTPS and still guards the file.
        qWarning().noquote() << "The update is downloaded without HTTPS from"
                             << update->url.toDisplayString();
    }
    QString path;
    try {
        const QString folder = installation::privateInstallerFolder();
        installation::removeOldInstallers(folder);
        path = folder + '/' + installation::installerFileName(*QRandomGenerator::system());
    } catch (const std::exception& error) {
        clearFailedUpdate();
        qCritical().noquote() << QString("Failed to install update: ") + error.what();
        showFailureBox(QString::fromUtf8(error.what()));
        return;
    }
    const QByteArray expected = update->sha256;
    // The file is written while it arrives and takes its name only after the digest matched.
    auto accept = [expected, path](const QByteArray& digest) {
        if (digest != expected)
            return false;
        qCritical() << "SHA256 OK";
        qCritical().noquote() << "Writing installer to " + path;
        return true;
    };
    net::HttpFetch* reply = m_downloadClient->download(
        update->url, path, net::FileCommit::NoReplace, kMaxInstallerBytes, accept);
    m_download = reply;
    connect(reply, &net::HttpFetch::progress, this, &Updater::downloadProgress);
    connect(reply, &net::HttpFetch::finished, this,
            [this, reply] { validateAndInstallUpdate(reply); });
}

void Updater::validateAndInstallUpdate(net::HttpFetch* reply)
{
    reply->deleteLater();
    if (reply == m_download)
        m_download = nullptr;
    if (!update) {
        qCritical() << "Attempt to validate unknown update! This is a bug.";
        return;
    }
    switch (reply->result()) {
    case net::HttpFetch::Result::Ok:
        installUpdate(reply->targetPath());
        return;
    case net::HttpFetch::Result::FileError: {
        clearFailedUpdate();
        const QString message =
            "failed to open installer file for writing: " + reply->errorString();
        qCritical().noquote() << "Failed to install update: " + message;
        showFailureBox(message);
        return;
    }
    case net::HttpFetch::Result::Rejected:
        qCritical().noquote() << "SHA256 mismatch: Expected" + QString::fromLatin1(update->sha256) +
                                     ", was " + QString::fromLatin1(reply->sha256Hex());
        break;
    default:
        // A broken download can only ever fail the digest check: the user hears the same.
        qCritical().noquote() << "SHA256 mismatch: Expected" + QString::fromLatin1(update->sha256) +
                                     ", was no complete download: " + reply->errorString();
        break;
    }
    clearFailedUpdate();
    QMessageBox::warning(nullptr, "Fehler!",
                         "Das heruntergeladene Update war korrupt. Bitte versuchen Sie es erneut.");
}

void Updater::installUpdate(const QString& installerPath)
{
    try {
        if (!update || installerPath.isEmpty() || !QFile::exists(installerPath)) {
            throw std::logic_error(
                "installUpdate was called despite no update being downloaded! This is a bug.");
        }
        qCritical().noquote() << "Installing from " + installerPath;
        QMessageBox::information(nullptr, "Update",
                                 "Tachyra wird geschlossen, um das Update durchzuführen!");
        const installation::Command command =
            installation::installCommand(installerPath, [](const QString& program) {
                return QStandardPaths::findExecutable(program);
            });
        if (!startInstaller(command.program, command.arguments)) {
            QFile::remove(installerPath);
            throw std::runtime_error("Updater process is not running!");
        }
        QCoreApplication::quit();
    } catch (const std::exception& error) {
        clearFailedUpdate();
        qCritical().noquote() << QString("Failed to install update: ") + error.what();
        showFailureBox(QString::fromUtf8(error.what()));
    }
}

} // namespace tachyra
