#pragma once

#include <QStringList>

#include <functional>

namespace tachyra {

// Starts a detached process; returns whether it started. Tests replace it so that a restart can
// be checked without starting anything.
using DetachedStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
void setDetachedStarter(DetachedStarter starter);

// The arguments of the new instance: the old ones without the program, then the own process id,
// which the new instance waits for before it starts.
QStringList restartArguments(const QStringList& commandLine, qint64 ownPid);

// Schedules, on the next event-loop turn, the start of a new instance of this program and then
// quits. When the new instance cannot be started the program keeps running (logged).
void scheduleRestart();

} // namespace tachyra
