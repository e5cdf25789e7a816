#pragma once

#include <QList>
#include <QPointer>

class QThread;

namespace tachyra {

class FtpConnection;

// Moves the worker into a new thread and runs its loop there. When the loop ends, for whatever
// reason, the thread quits and both objects are deleted: no thread outlives its loop.
QThread* startUploadWorker(FtpConnection* worker);

// Asks every worker started above that is still running to stop after its current file.
// Main thread only; used at exit, whichever way the program is quit.
void stopUploadWorkers();

// Waits until every thread of the list has ended, at most timeoutMs in all, and drops the ended
// ones from it; true when none is left.
bool waitForThreads(QList<QPointer<QThread>>& threads, int timeoutMs);

// Waits until every thread started above has ended, at most timeoutMs in all; true when none
// is left. Called on the main thread before the program exits, after the workers were stopped.
bool waitForUploadWorkers(int timeoutMs);

} // namespace tachyra
