#include "logcapture.h"

#include <QMutex>
#include <QMutexLocker>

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
