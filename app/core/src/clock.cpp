#include "clock.h"

#include <QMutex>
#include <QMutexLocker>

namespace tachyra {

namespace {

// Upload workers ask for the year from their own threads, so the source is guarded.
QMutex sourceMutex;
Clock::Source currentSource;

} // namespace

namespace Clock {

QDateTime now()
{
    Source source;
    {
        QMutexLocker lock(&sourceMutex);
        source = currentSource;
    }
    return source ? source() : QDateTime::currentDateTime();
}

void setSource(Source source)
{
    QMutexLocker lock(&sourceMutex);
    currentSource = std::move(source);
}

ScopedOverride::ScopedOverride(QDateTime fixed)
{
    setSource([fixed] { return fixed; });
}

ScopedOverride::~ScopedOverride()
{
    setSource({});
}

} // namespace Clock

} // namespace tachyra
