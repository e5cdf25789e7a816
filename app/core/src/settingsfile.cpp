#include "settingsfile.h"

#include "storage.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtDebug>

namespace tachyra {

bool syncSettingsPrivately(QSettings& settings)
{
    settings.sync();
    bool ok = true;
    if (settings.status() != QSettings::NoError) {
        qCritical() << "Failed to write settings file" << settings.fileName();
        ok = false;
    }
    // The values are stored either way; a file system without owner permissions (a FAT stick
    // in portable mode) only earns the warning that restrictSettingsFile logs.
    restrictSettingsFile(settings.fileName());
    return ok;
}

bool restrictSettingsFile(const QString& path)
{
    bool ok = true;
    if (QFileInfo::exists(path) &&
        !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qWarning() << "Failed to restrict permissions of settings file" << path;
        ok = false;
    }
    if (isPortable()) {
        const QString dir = QFileInfo(path).absolutePath();
        if (!QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner)) {
            qWarning() << "Failed to restrict permissions of settings folder" << dir;
            ok = false;
        }
    }
    return ok;
}

} // namespace tachyra
