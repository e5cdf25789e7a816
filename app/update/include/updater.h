#pragma once

#include "update.h"

#include <QDialog>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

#include <optional>

namespace Ui {
class Updater;
}

namespace tachyra {

namespace net {
class HttpClient;
class HttpFetch;
} // namespace net

// The update dialog: checks the manifest, shows whether a newer version exists, downloads the
// installer, verifies its SHA-256 while it arrives, starts it and quits the program.
class Updater final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Updater)

public:
    explicit Updater(QWidget* parent, const QUrl& manifestUrl);
    explicit Updater(QWidget* parent = nullptr);
    ~Updater() override;

    void startUpdateCheck();
    void btnRecheck_clicked();
    void btnUpdate_clicked();
    void btnCancel_clicked();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void isUpdateAvailable(net::HttpFetch* reply);
    void updateCheckFailed(QNetworkReply::NetworkError error);
    void clearFailedUpdate();
    void startDownloadAndInstallUpdate();
    void validateAndInstallUpdate(net::HttpFetch* reply);
    void installUpdate(const QString& installerPath);

private:
    void showIdleLabels();
    void dropRequest(QPointer<net::HttpFetch>& request);

    Ui::Updater* ui;
    std::optional<Update> update;
    net::HttpClient* m_checkClient;
    net::HttpClient* m_downloadClient;
    QUrl m_manifestUrl;
    QPointer<net::HttpFetch> m_check;
    QPointer<net::HttpFetch> m_download;
};

} // namespace tachyra
