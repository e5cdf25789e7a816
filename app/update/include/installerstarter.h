#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tachyra {

// Starts the installer detached, so that it outlives the program; false when it did not start.
using InstallerStarter = std::function<bool(const QString& program, const QStringList& arguments)>;

// Starts through the replacement while one is set (tests), else as a real detached process.
bool startInstaller(const QString& program, const QStringList& arguments);
// An empty function restores the real start.
void setInstallerStarter(InstallerStarter starter);

} // namespace tachyra
