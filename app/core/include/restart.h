#pragma once

#include <QStringList>

namespace tachyra {

// The arguments of the new instance: the old ones without the program, then the own process id,
// which the new instance waits for before it starts.
QStringList restartArguments(const QStringList& commandLine, qint64 ownPid);

// Schedules, on the next event-loop turn, the start of a new instance of this program and then
// quits. When the new instance cannot be started the program keeps running (logged). The start
// is a detached one of ProcessRunner, so tests check it through the runner's replacement.
void scheduleRestart();

} // namespace tachyra
