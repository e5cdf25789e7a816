#pragma once

#include "processinfo.h"

#include <QList>
#include <optional>

namespace tachyra {

// The first process in the list that is another running instance of the program: its name
// contains "tachyra" in any case and its pid is not our own.
std::optional<ProcessInfo> findOtherInstance(const QList<ProcessInfo>& processes, qint64 ownPid);

// The predecessor to wait for, from the command line: the last argument as a decimal pid.
// Values of 0 or below would address process groups with kill(), so they mean no wait.
std::optional<qint64> predecessorPid(const QStringList& arguments);

// Blocks while a process with that pid exists, probing every 100 ms.
void waitForProcessToEnd(qint64 pid);

} // namespace tachyra
