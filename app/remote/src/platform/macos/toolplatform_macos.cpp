#include "toolplatform.h"

#include "mountpath.h"
#include "processrunner.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

// macOS: the tool's disk image is attached with hdiutil and the application inside it opened.
namespace tachyra::remote::platform {

namespace {

constexpr int kHdiutilTimeoutMs = 30000;

} // namespace

QString downloadFileName()
{
    return QStringLiteral("AnyDesk.dmg");
}

// The image is started every time; an installed copy is not looked for.
std::optional<Outcome> startInstalledTool()
{
    return std::nullopt;
}

bool isPrepared(const QString& downloadPath)
{
    return QFileInfo::exists(downloadPath);
}

Outcome startDownloadedTool(const QString& downloadPath)
{
    if (!QFileInfo::exists(downloadPath)) {
        qWarning() << "Downloaded file does not exist!";
        return {false, "Die heruntergeladene Datei fehlt."};
    }
    qDebug().noquote() << "Starting the executable: " << downloadPath;
    ProcessRunner::Request request;
    request.program = "hdiutil";
    request.arguments = QStringList{"attach", downloadPath, "-nobrowse", "-noverify"};
    request.timeoutMs = kHdiutilTimeoutMs;
    const ProcessRunner::Outcome hdiutil = ProcessRunner::run(request);
    if (hdiutil.status == ProcessRunner::Outcome::Status::FailedToStart)
        qWarning().noquote() << "Failed to mount DMG! Error:" << hdiutil.errorText;
    const QString output = QString::fromUtf8(hdiutil.standardOutput);
    qInfo().noquote() << "output of hdiutil: " << output;
    const std::optional<QString> mountPath = mountPathIn(output);
    if (!mountPath) {
        qWarning() << "Failed to find mount path!";
        // An image that does not attach is broken; the next use fetches it again.
        if (hdiutil.status != ProcessRunner::Outcome::Status::FailedToStart)
            QFile::remove(downloadPath);
        return {false, "Das heruntergeladene Disk-Image ließ sich nicht einbinden."};
    }
    qInfo().noquote() << "AnyDesk is mounted at: " << *mountPath;
    qInfo() << "starting Anydesk in detached state now";
    Outcome outcome{true, {}};
    if (!ProcessRunner::startDetached("open", {*mountPath + "/AnyDesk.app"})) {
        qWarning() << "Could not start Application AnyDesk";
        outcome = {false, "Das Programm ließ sich nicht starten."};
    }
    qInfo() << "unmounting Anydek.dmg again.";
    return outcome;
}

} // namespace tachyra::remote::platform
