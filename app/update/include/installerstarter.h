#pragma once

#include <QString>
#include <QStringList>

namespace tachyra {

// Starts the installer detached, so that it outlives the program; false when it did not start.
// A detached start of ProcessRunner: tests script it through the runner's replacement.
bool startInstaller(const QString& program, const QStringList& arguments);

} // namespace tachyra
