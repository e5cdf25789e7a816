#include "logcapture.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace {
QMutex linesMutex; // upload workers log from their own threads
} // namespace

QStringList& logLines()
{
    static QStringList lines;
    return lines;
}

void collectLogMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&linesMutex);
    logLines() << message;
}

int logLinesContaining(const QString& text)
{
    QMutexLocker lock(&linesMutex);
    return static_cast<int>(
        std::count_if(logLines().cbegin(), logLines().cend(),
                      [&text](const QString& line) { return line.contains(text); }));
}
