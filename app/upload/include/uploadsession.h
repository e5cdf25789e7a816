#pragma once

#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QThread;

namespace tachyra {

class FtpConnection;

// The only way into uploading: the window and the automatic uploader each hold a session, hand
// it files and listen to its signals. The session queues the files on the process-wide upload
// queue, starts its FTP workers, each on a thread of its own, and stops and waits for them when
// it ends. Main thread only.
class UploadSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadSession)

public:
    explicit UploadSession(QObject* parent = nullptr);
    // Stops this session's workers and waits for them (they finish the file they are sending).
    ~UploadSession() override;

    // Queues the files that are not waiting already (by absolute path) and starts workerCount
    // more workers for the whole queue. With
    // deleteAfterUpload a file is removed once the server has it (unless it changed meanwhile).
    void start(const QList<QFileInfo>& files, int workerCount, bool deleteAfterUpload);
    // Every running worker of this session finishes its current file and stops; the rest stays
    // queued, and what these workers still report no longer counts as allUploaded.
    void stop();
    // Waits until this session's threads have ended, at most timeoutMs; true when none is left.
    bool wait(int timeoutMs);

    // Every worker of every session; for the program's exit, after the event loop has ended.
    static void stopAll();
    static bool waitForAll(int timeoutMs);

    // Logs in to the server once with curl (no upload) and logs the outcome; true when the server
    // accepted the login. Blocks the calling thread.
    static bool testConnection(const QString& server, const QString& user, const QString& password);

signals:
    // The server has the file (and it was deleted when the session was started so).
    void fileUploaded(QString path);
    // The same with what the download journal keeps of it (FtpConnection::uploadConfirmed), on
    // the main thread.
    void uploadConfirmed(QString fileName, QString sha256, QString host, QString directory);
    // A worker failed: the log text (the password hidden) and the text for the user.
    void uploadFailed(QString message, QString userMessage);
    // A folder is empty but for its quarantine, which holds count files.
    void filesQuarantined(int count, QString quarantineFolder);
    // A worker of the latest start (not stopped since) ran the queue dry without an error of its
    // own. Sent once per start.
    void allUploaded();
    // The last running worker of this session has ended, whatever the outcome.
    void allWorkersEnded();
    // A worker sent over plain FTP because the pinned certificate no longer verified. Logged
    // and sent at most once per start, whatever number of files and workers fell back.
    void sentWithoutEncryption();

private:
    void onWorkerError(QString message);
    void onWorkerFinished();
    void onWorkerEnded();
    void onPlainFtpFallback();
    void onDirectoryCreated(QString directory);

    // Workers of the starts since the last stop or allUploaded; guarded, as a worker deletes
    // itself when its loop ends.
    QList<QPointer<FtpConnection>> m_current;
    QList<QPointer<FtpConnection>> m_workers;
    // Deleted by themselves once finished (see startUploadWorker).
    QList<QPointer<QThread>> m_threads;
    int m_running = 0;
    // The plain-FTP fallback was reported since the latest start.
    bool m_fallbackReported = false;
    // The creation of the year directory was logged since the latest start.
    bool m_directoryCreationLogged = false;
};

} // namespace tachyra
