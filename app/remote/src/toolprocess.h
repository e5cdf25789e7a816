#pragma once

#include "processrunner.h"

#include <QString>
#include <QStringList>

// The launch's only way to run external programs: the program's process runner (no shell, a
// time limit) and its detached start, so that tests replace them in one place.
namespace tachyra::remote::toolprocess {

ProcessRunner::Outcome run(const QString& program, const QStringList& arguments, int timeoutMs);

// Starts the program so that it outlives this one; false when it did not start.
bool startDetached(const QString& program, const QStringList& arguments);

} // namespace tachyra::remote::toolprocess
