#include "instancecheck.h"

#include <QStringList>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace tachyra {

std::optional<ProcessInfo> findOtherInstance(const QList<ProcessInfo>& processes, qint64 ownPid)
{
    for (const ProcessInfo& process : processes) {
        if (process.name().contains("tachyra", Qt::CaseInsensitive) &&
            static_cast<qint64>(process.pid()) != ownPid) {
            return process;
        }
    }
    return std::nullopt;
}

std::optional<qint64> predecessorPid(const QStringList& arguments)
{
    if (arguments.size() < 2) {
        return std::nullopt;
    }
    bool isNumber = false;
    const qint64 pid = arguments.last().toLongLong(&isNumber, 10);
    if (!isNumber || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

void waitForProcessToEnd(qint64 pid)
{
    while (::kill(static_cast<pid_t>(pid), 0) == 0) {
        QThread::msleep(100);
    }
}

} // namespace tachyra
