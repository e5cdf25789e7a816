#include "remotesupport.h"

#include "downloader.h"
#include "privatefolder.h"
#include "remotesupporturl.h"
#include "toolplatform.h"

#include <QDir>
#include <QStandardPaths>
#include <QtDebug>

namespace tachyra::remote {

RemoteSupport::RemoteSupport(QObject* parent) : QObject(parent), m_downloader(new Downloader(this))
{
    connect(m_downloader, &Downloader::downloadFailed, this,
            [this] { emit failed("Das Programm ließ sich nicht herunterladen."); });
}

RemoteSupport::~RemoteSupport() = default;

QString RemoteSupport::toolFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache)) {
        qWarning().noquote() << "No cache location for the remote-support tool:" << cache;
        return {};
    }
    const QString folder = cache + "/RemoteSupport";
    const QString error = makePrivateFolder(folder);
    if (!error.isEmpty()) {
        qWarning().noquote() << "The remote-support folder" << folder << "is unusable:" << error;
        return {};
    }
    return folder;
}

void RemoteSupport::open()
{
    if (const std::optional<platform::Outcome> installed = platform::startInstalledTool()) {
        if (!installed->started)
            emit failed(installed->reason);
        return;
    }
    const QString folder = toolFolder();
    if (folder.isEmpty()) {
        emit failed("Kein privater Ordner für den Download verfügbar.");
        return;
    }
    const QString path = QDir(folder).absoluteFilePath(platform::downloadFileName());
    if (platform::isPrepared(path)) {
        qInfo() << "Anydesk already exists on the system, no need to download it.";
        emit toolReady(path);
        return;
    }
    // A second click while the download runs would only restart it.
    if (m_downloader->isBusy()) {
        qInfo() << "The remote-support tool is still being downloaded";
        return;
    }
    qInfo().noquote() << "download to: " << path;
    m_downloader->startDownload(remoteSupportUrl(), path);
}

void RemoteSupport::launch(const QString& downloadPath)
{
    const platform::Outcome outcome = platform::startDownloadedTool(downloadPath);
    if (!outcome.started)
        emit failed(outcome.reason);
}

} // namespace tachyra::remote
