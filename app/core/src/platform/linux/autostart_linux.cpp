#include "autostart.h"

#include "desktopentry.h"
#include "storage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>

namespace tachyra {

// Login items on Linux desktops are XDG autostart entries: "<app name>.desktop" files in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart by default).

namespace {

QString autostartDir()
{
    // GenericConfigLocation honours XDG_CONFIG_HOME and falls back to ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart";
}

QHash<QString, QString> readDesktopEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    return desktopEntryValues(QString::fromUtf8(file.readAll()));
}

QStringList desktopFiles()
{
    QStringList paths;
    const QDir dir(autostartDir());
    for (const QFileInfo& info : dir.entryInfoList({"*.desktop"}, QDir::Files | QDir::Hidden)) {
        paths << info.absoluteFilePath();
    }
    return paths;
}

} // namespace

QString Autostart::appPath() const
{
    return QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
}

QString Autostart::appName() const
{
    return QCoreApplication::applicationName();
}

void Autostart::setAutostart(bool enable)
{
    const QString name = appName();
    for (const QString& path : desktopFiles()) {
        if (QFileInfo(path).completeBaseName() != name &&
            readDesktopEntry(path).value("Name") != name) {
            continue;
        }
        if (QFile::remove(path)) {
            qCritical() << "Removed autostart entry" << path;
        } else {
            qWarning() << "Failed to remove autostart entry" << path;
        }
    }
    if (!enable) {
        return;
    }

    const QString dirPath = autostartDir();
    if (!QDir().mkpath(dirPath)) {
        qWarning() << "Failed to create autostart directory" << dirPath;
        return;
    }
    const QString path = dirPath + "/" + name + ".desktop";
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning() << "Failed to write autostart entry" << path << file.errorString();
        return;
    }
    // No "Hidden=true" here: for XDG autostart it means "deleted", not "start hidden".
    QString text = "[Desktop Entry]\n"
                   "Type=Application\n"
                   "Name=" +
                   name +
                   "\n"
                   "Exec=" +
                   desktopExecValue(appPath()) +
                   "\n"
                   "Terminal=false\n";
    // A portable installation is portable only when started in its own folder; without a
    // working directory the login start would run in $HOME with the per-user locations.
    if (isPortable()) {
        text += "Path=" + desktopStringValue(QDir::currentPath()) + "\n";
    }
    file.write(text.toUtf8());
    if (!file.commit()) {
        qWarning() << "Failed to write autostart entry" << path << file.errorString();
        return;
    }
    qCritical() << "Wrote autostart entry" << path;
}

bool Autostart::isAutostart() const
{
    const QString program = appPath();
    for (const QString& path : desktopFiles()) {
        const auto entry = readDesktopEntry(path);
        // "Hidden=true" marks an entry the user deleted; it starts nothing.
        if (entry.value("Hidden") != "true" && desktopExecProgram(entry.value("Exec")) == program) {
            return true;
        }
    }
    return false;
}

} // namespace tachyra
