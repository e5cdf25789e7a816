#include "migration.h"

#include "appsettings.h"
#include "filecontent.h"

#include "archive.h"
#include "settingsfile.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <stdexcept>

namespace tachyra {

const QDir MIGRATION_SOURCE(QDir::cleanPath(QString("C:") + "/" + "TVX_Migration"));

namespace {

// A stop of the migration; the legacy data stays for the next start.
class MigrationError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

void logMigrationFailure(const std::exception& error)
{
    qCritical() << "Migration failed:" << error.what() << ", continuing without migration";
}

// Converts the legacy "server;user;password" file. Nothing is trimmed: a line feed at the end
// of the file belongs to the password. Missing pieces are empty; a file without any ";" is not
// converted.
void migrateFtpConfig(const QDir& source)
{
    const QString oldPath = source.absoluteFilePath("config.conf");
    // The configuration directory of Linux and macOS is shared by every program (~/.config), so
    // a "config.conf" there is anybody's. Only the folder of our own settings file (the
    // organisation folder, ~/.config/TVX) is looked at.
    const QString ownDir = QFileInfo(settingsFilePath()).absolutePath();
    const QString newPath = ownDir + "/config.conf";

    if (QFileInfo::exists(oldPath)) {
        qCritical() << "Legacy FTP config locating exists, starting move...";
        qCritical() << "Moving FTP config " << oldPath << "to" << newPath;
        QDir().mkpath(ownDir);
        if (!QFile::copy(oldPath, newPath)) {
            // A copy left by an earlier run that stopped before converting it would otherwise
            // block the migration for good; the same content means the copy is already done.
            if (!sameFileContent(oldPath, newPath)) {
                throw MigrationError("Failed to move FTP config");
            }
            qCritical() << "FTP config already copied by an earlier run";
        }
        // It holds the password in plain text, like the settings file.
        QFile::setPermissions(newPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        qCritical() << "FTP config movement OK";
    } else {
        qCritical() << "Old FTP config location does not exist, not moving";
    }

    if (!QFileInfo::exists(newPath)) {
        qCritical() << "Old FTP config format does not exist, not migrating";
        return;
    }
    qCritical() << "Legacy FTP config format exists, starting migration to QSettings-based one...";
    QFile file(newPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Converting an unreadable file would store empty access data and delete the original.
        throw MigrationError("Failed to read FTP config " + newPath.toStdString());
    }
    const QStringList pieces = QString::fromUtf8(file.readAll()).split(';', Qt::KeepEmptyParts);
    file.close();
    // A "config.conf" without a single ";" is no access file of ours; converting it would
    // replace working access data with its text and delete it.
    if (pieces.size() < 2) {
        qCritical() << "FTP config" << newPath
                    << "holds no \";\", not an FTP config of this program, leaving it alone";
        return;
    }
    const QString addr = pieces.value(0);
    const QString user = pieces.value(1);
    const QString pass = pieces.value(2);
    qCritical() << "Upload Addr:" << addr;
    qCritical() << "Upload User:" << user;
    qCritical() << "Upload Pass: <redacted>";
    if (!writeSettings({{settingskeys::kUploadAddr, addr},
                        {settingskeys::kUploadUser, user},
                        {settingskeys::kUploadPass, pass}})) {
        // Keep the file: it is the only copy of the access data.
        throw MigrationError("Failed to store FTP config in the settings");
    }
    if (!file.remove()) {
        qWarning() << "Failed to delete converted FTP config" << newPath << file.errorString();
    }
    qCritical() << "Migration OK";
}

// Outside the main migration a failure of the FTP step is reported the same way.
void migrateFtpConfigLogged(const QDir& source)
{
    try {
        migrateFtpConfig(source);
    } catch (const std::exception& error) {
        logMigrationFailure(error);
    }
}

void migrateArchive(const QDir& source)
{
    const QDir legacyArchive(source.absoluteFilePath("Archiv"));
    if (!legacyArchive.exists()) {
        return;
    }
    qCritical() << "Legacy archive exists, starting migration...";
    const QString archiveDir = archiveGetDirectory();
    // Hidden entries too: whatever is not copied is gone once the legacy folder is removed.
    const auto filters = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (qsizetype index = 0;; ++index) {
        const QStringList entries = legacyArchive.entryList(filters, QDir::Name);
        if (index >= entries.size()) {
            break;
        }
        const QString sourcePath = legacyArchive.absoluteFilePath(entries[index]);
        const QString targetPath = archiveDir + "/" + entries[index];
        qCritical() << "Migrating file " << sourcePath << "to" << targetPath;
        if (QFileInfo(sourcePath).isDir() || !QFile::copy(sourcePath, targetPath)) {
            throw MigrationError("Failed to migrate file " + sourcePath.toStdString());
        }
        qCritical() << "Migrated " << sourcePath;
    }
}

} // namespace

void migrateUserData()
{
    migrateUserData(MIGRATION_SOURCE);
}

void migrateUserData(const QDir& source)
{
    // Earlier versions left the settings file, password included, readable by everybody.
    restrictSettingsFile(settingsFilePath());
    if (!source.exists()) {
        qCritical() << "No source directory found, skipping non-FTP-config migration";
        migrateFtpConfigLogged(source);
        return;
    }
    qCritical() << "Starting migration";
    try {
        migrateArchive(source);
        // Before the removal: the legacy FTP file lies inside the legacy directory.
        migrateFtpConfig(source);
        qCritical() << "Removing old directory";
        QDir legacy(source.absolutePath());
        if (!legacy.removeRecursively()) {
            throw MigrationError("cleanup(): Failed to remove old directory");
        }
        qCritical() << "Removed";
        qCritical() << "Migration OK";
    } catch (const std::exception& error) {
        logMigrationFailure(error);
    }
    migrateFtpConfigLogged(source);
}

} // namespace tachyra
