#pragma once

#include "journalrecords.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tachyra {

// The download journal: an SQLite database that remembers every card download and every
// confirmed upload, also after the file has left the archive. It is a record beside the real
// work: a journal that cannot be opened or written is logged, reported once through
// `unavailable` and otherwise ignored, so no read or upload ever waits for it or fails by it.
//
// The journal belongs to the thread that created it (the GUI thread); rows recorded from other
// threads are carried over to it and written there, in the order they arrive.
class Journal final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Journal)

public:
    static constexpr int kSchemaVersion = 2;

    // Nothing is touched before the first use.
    explicit Journal(QString path, QObject* parent = nullptr);
    ~Journal() override;

    QString path() const { return m_path; }

    // Opens the database, creating it with the current schema or migrating an older one. Also
    // called by every other member; false (logged, reported once) when it cannot be used.
    bool open();

    // True once for a journal created fresh, until importHistory has filled it.
    bool historyImportPending();
    // Writes the rows and marks the history as imported, all in one transaction.
    bool importHistory(const std::vector<DownloadRecord>& rows);

    // Each writes one row in its own transaction. Callable from any thread.
    void recordDownload(const DownloadRecord& row);
    void recordUpload(const UploadRecord& row);

    // One entry per card number, from its newest download. Empty when the journal is unusable.
    std::vector<DriverSummary> driverSummaries();
    // The archive file names of one card's downloads, newest first.
    QStringList fileNamesOfCard(const QString& cardNumber);
    // Every row, oldest first.
    std::vector<DownloadRecord> downloads();
    std::vector<UploadRecord> uploads();
    // The number of download rows; -1 when the journal cannot be read.
    qint64 downloadCount();
    // The stored schema version, or nothing when the journal cannot be read.
    std::optional<int> schemaVersion();

signals:
    // At most once per journal object: the first open or write that failed. German, for the user.
    void unavailable(const QString& message);

private:
    bool writeDownload(const DownloadRecord& row);
    bool writeUpload(const UploadRecord& row);
    bool prepareSchema();
    void fail(const QString& what, const QString& detail);

    QString m_path;
    QString m_connection;
    bool m_open = false;
    bool m_reported = false;
};

} // namespace tachyra
