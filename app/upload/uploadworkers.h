#pragma once

class FtpConnection;
class QThread;

// Moves the worker into a new thread and runs its loop there. When the loop ends, for whatever
// reason, the thread quits and both objects are deleted: no thread outlives its loop.
QThread* startUploadWorker(FtpConnection* worker);

// Waits until every thread started above has ended, at most timeoutMs in all; true when none
// is left. Called on the main thread before the program exits, after the workers were stopped.
bool waitForUploadWorkers(int timeoutMs);
