#include "uploadworkers.h"

#include "ftpconnection.h"

#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QThread>

namespace tachyra {

namespace {

// Touched on the main thread only: threads are started and deleted there.
QList<QPointer<QThread>> startedThreads;
// Workers are deleted on the main thread too (they move back there when their loop ends).
QList<QPointer<FtpConnection>> startedWorkers;

} // namespace

QThread* startUploadWorker(FtpConnection* worker)
{
    auto* thread = new QThread();
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &FtpConnection::process);
    // Direct: quit is thread-safe, and must also work once the main event loop has ended.
    QObject::connect(worker, &FtpConnection::loopEnded, thread, &QThread::quit,
                     Qt::DirectConnection);
    // Only once the thread has left run() does nothing on it touch the worker any more; the
    // worker has moved to the main thread by then, where the deletion runs.
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    startedThreads.removeAll(nullptr);
    startedThreads.append(thread);
    startedWorkers.removeAll(nullptr);
    startedWorkers.append(worker);
    thread->start(QThread::InheritPriority);
    return thread;
}

void stopUploadWorkers()
{
    for (const QPointer<FtpConnection>& worker : std::as_const(startedWorkers)) {
        if (worker) {
            worker->stopUpload();
        }
    }
}

bool waitForThreads(QList<QPointer<QThread>>& threads, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    bool allEnded = true;
    for (const QPointer<QThread>& thread : std::as_const(threads)) {
        if (thread && !thread->wait(deadline)) {
            allEnded = false;
        }
    }
    threads.removeAll(nullptr);
    return allEnded;
}

bool waitForUploadWorkers(int timeoutMs)
{
    return waitForThreads(startedThreads, timeoutMs);
}

} // namespace tachyra
