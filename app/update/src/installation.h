#pragma once

#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <functional>

// How a downloaded installer is stored and started on this system.
namespace tachyra::installation {

struct Command
{
    QString program;
    QStringList arguments;
};

// The installer's file name suffix on this system.
QString installerSuffix();

// "Tachyra_Installer_", 16 characters from [0-9A-Za-z] drawn from random, and the installer's
// suffix. Callers pass QRandomGenerator::system(): the name must not be predictable.
QString installerFileName(QRandomGenerator& random);

// The folder installers are written to: private to the user (0700) below the cache location,
// created when missing. Throws std::runtime_error when it cannot be made safe (not ours, a
// link, not a folder).
QString privateInstallerFolder();

// Removes the installers of earlier updates (started, so no longer needed) and pieces of
// downloads that were cut short, from the private folder. Links are left alone.
void removeOldInstallers(const QString& folder);

// The command that installs the file; findProgram returns a program's path or an empty string.
Command installCommand(const QString& installerPath,
                       const std::function<QString(const QString&)>& findProgram);

} // namespace tachyra::installation
