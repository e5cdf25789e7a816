/*
 * Resolves where the program keeps its configuration and data. That is "config" and "data" under
 * the working directory when a ".portable" marker file exists there, and the platform's standard
 * locations otherwise. It also sets up QSettings to match and checks that the upload settings are
 * complete.
 */
#include "storage.h"

#include "appsettings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtDebug>

#include <stdexcept>

namespace tachyra {

// Checked against the current working directory on every call, so changing directory changes the
// answer.
bool isPortable()
{
    return QFile::exists(QDir::currentPath() + "/.portable");
}

// The folder is created when missing, and a failure throws. Its location is logged at critical
// level on every call.
QString ensureConfigDirExists()
{
    const QString path =
        isPortable() ? QDir(QDir::currentPath()).absolutePath() + "/config"
                     : QStandardPaths::standardLocations(QStandardPaths::ConfigLocation).value(0);
    QDir dir(path);
    if (!dir.exists()) {
        qCritical() << "Creating config directory " << dir.absolutePath();
        if (!dir.mkpath(".")) {
            throw std::runtime_error("Failed to create config directory!");
        }
    }
    qCritical() << "Config dir is at " << dir.absolutePath();
    return dir.absolutePath();
}

QString getConfDir()
{
    return ensureConfigDirExists();
}

// Unlike the config folder, this one is only named here, not created.
QString dataBaseDir()
{
    if (isPortable()) {
        return QDir(QDir::currentPath()).absolutePath() + "/data";
    }
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void configureQSettings()
{
    QSettings::setDefaultFormat(QSettings::IniFormat);
    if (isPortable()) {
        // QSettings objects created after this call use the INI files in the portable config
        // folder, so it must run before them.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, ensureConfigDirExists());
    }
}

bool uploadConfigExists()
{
    for (const SettingKey& key :
         {settingskeys::kUploadAddr, settingskeys::kUploadUser, settingskeys::kUploadPass}) {
        // Every one of address, user and password must be stored and non-empty.
        if (!settingStored(key) || settingValue(key).toString().isEmpty()) {
            return false;
        }
    }
    return true;
}

} // namespace tachyra
