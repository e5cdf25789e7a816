/*
 * Keeps download and upload rows in an SQLite file through a Qt SQL connection named for this
 * object, opened lazily by open(), which every public member calls first. open() creates the
 * folder, opens the file with a busy timeout and migrates the schema to kSchemaVersion. Only
 * success sets m_open, so a failed open is tried again on the next call. Single rows are written
 * in their own transaction by execInTransaction, and the history import writes all its rows in
 * one. Failures go to fail(), which logs each one but emits unavailable only the first time. The
 * read members turn rows back into the record structs, parsing the stored UTC text.
 */
#include "journal.h"

#include "schema.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

namespace tachyra {

namespace {

// Fixed width, so the text sorts like the time it stands for.
QString timeText(const QDateTime& time)
{
    // Converting to UTC first is what makes text order match instant order for times given in
    // different zones; the trailing Z is the form timeFromText parses back with Qt::ISODate.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QDateTime timeFromText(const QVariant& text)
{
    // Text that does not parse gives an invalid QDateTime, which the readers store as is; only
    // optionalTime checks validity.
    QDateTime time = QDateTime::fromString(text.toString(), Qt::ISODate);
    time.setTimeSpec(Qt::UTC);
    return time;
}

std::optional<QDateTime> optionalTime(const QVariant& text)
{
    // SQL NULL, empty text and text that does not parse all become nullopt rather than an invalid
    // time.
    if (text.isNull() || text.toString().isEmpty()) {
        return std::nullopt;
    }
    const QDateTime time = timeFromText(text);
    return time.isValid() ? std::optional<QDateTime>(time) : std::nullopt;
}

QVariant optionalText(const std::optional<QDateTime>& time)
{
    // Without a time, a null string QVariant is bound, which the driver stores as SQL NULL in the
    // nullable column, so optionalTime later reads it back as nullopt.
    return time ? QVariant(timeText(*time)) : QVariant(QMetaType(QMetaType::QString));
}

QString errorText(const QSqlQuery& query)
{
    return query.lastError().text();
}

// Runs one prepared statement with its values inside a transaction of its own.
bool execInTransaction(QSqlDatabase& db, const QString& statement, const QVariantList& values,
                       QString* error)
{
    // Even a single insert runs in a transaction, and every failure path rolls back before
    // returning. error must point to a string; it receives the text of the first failure.
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery query(db);
    if (!query.prepare(statement)) {
        *error = errorText(query);
        db.rollback();
        return false;
    }
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    if (!query.exec()) {
        *error = errorText(query);
        // The statement is finished before the transaction ends, so it no longer holds the
        // connection during rollback or commit.
        query.finish();
        db.rollback();
        return false;
    }
    query.finish();
    if (!db.commit()) {
        *error = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

// The nine placeholders match, by position, the nine values of downloadValues; a column added to
// one must be added to the other in the same place.
const QString kInsertDownload = QStringLiteral(
    "INSERT INTO downloads (time_utc, card_number, surname, first_names, file_name, sha256, size,"
    " verdict, card_previous_download_utc) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");

QVariantList downloadValues(const DownloadRecord& row)
{
    // Times are bound as timeText strings and size as an integer, the same forms that downloads()
    // reads back.
    return {timeText(row.time), row.cardNumber, row.surname,
            row.firstNames,     row.fileName,   row.sha256,
            row.size,           row.verdict,    optionalText(row.cardPreviousDownload)};
}

} // namespace

// The name is the object's address in hex, so two journals alive at the same time get separate
// connections, even for one file. The destructor removes the name, so a later object at the same
// address starts with no connection.
Journal::Journal(QString path, QObject* parent)
    : QObject(parent), m_path(std::move(path)),
      m_connection(QStringLiteral("journal-%1").arg(reinterpret_cast<quintptr>(this), 0, 16))
{}

Journal::~Journal()
{
    // A connection exists only if open() was called. The handle lives in its own block so that it
    // is gone before removeDatabase, because Qt warns when a connection is removed while a
    // QSqlDatabase still refers to it.
    if (QSqlDatabase::contains(m_connection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
}

void Journal::fail(const QString& what, const QString& detail)
{
    // Every failure is logged, but only the first emits unavailable, so the user sees one message
    // per journal however many later writes fail. The detail follows a blank line after the German
    // text.
    qWarning().noquote() << "Journal" << m_path << what << "failed:" << detail;
    if (!m_reported) {
        m_reported = true;
        emit unavailable(
            QStringLiteral("Das Auslesejournal (%1) kann nicht geschrieben werden. Auslesen und "
                           "Hochladen funktionieren weiter, aber die Fahrerübersicht bleibt "
                           "unvollständig.\n\n%2")
                .arg(QDir::toNativeSeparators(m_path), detail));
    }
}

bool Journal::open()
{
    // m_open is set only after migration succeeds, so a journal that failed is tried again on
    // every call; each new failure is logged but not reported again.
    if (m_open) {
        return true;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        fail("open", "the Qt SQLite driver is not installed");
        return false;
    }
    const QFileInfo info(m_path);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(info.absolutePath())) {
        fail("open", "cannot create folder " + info.absolutePath());
        return false;
    }
    // A retry after a failed open finds the name already registered and reuses that connection
    // instead of adding the same name twice.
    QSqlDatabase db = QSqlDatabase::contains(m_connection)
                          ? QSqlDatabase::database(m_connection, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    // Another program holding the file for a moment should not lose a row.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        fail("open", db.lastError().text());
        return false;
    }
    QString error;
    // Migration runs on each successful open. A file holding other tables, or a newer schema,
    // fails here and is closed again, so m_open stays false.
    if (!journalschema::migrate(db, kSchemaVersion, &error)) {
        db.close();
        fail("open", error);
        return false;
    }
    m_open = true;
    return true;
}

bool Journal::historyImportPending()
{
    if (!open()) {
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(m_connection));
    // The flag is '1' only when the version-2 step found no downloads. A failed query or a missing
    // row reads as not pending.
    return query.exec("SELECT value FROM journal_state WHERE key = 'history_import_pending'") &&
           query.next() && query.value(0).toString() == "1";
}

bool Journal::importHistory(const std::vector<DownloadRecord>& rows)
{
    if (!open()) {
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QString error;
    if (!db.transaction()) {
        fail("history import", db.lastError().text());
        return false;
    }
    {
        QSqlQuery insert(db);
        bool ok = insert.prepare(kInsertDownload);
        // The loop stops at the first failed insert, and && then skips the flag update, so all
        // rows and the flag either commit together or roll back together.
        for (auto row = rows.begin(); ok && row != rows.end(); ++row) {
            for (const QVariant& value : downloadValues(*row)) {
                insert.addBindValue(value);
            }
            ok = insert.exec();
        }
        QSqlQuery mark(db);
        ok = ok && mark.exec("UPDATE journal_state SET value = '0' WHERE key = "
                             "'history_import_pending'");
        if (!ok) {
            // The insert's error is taken when it has one, otherwise the flag update's. With an
            // empty row list, only the flag is cleared, so an empty history still counts as
            // imported.
            error = insert.lastError().isValid() ? errorText(insert) : errorText(mark);
        }
    }
    // The inner block has ended, so both queries are gone before commit or rollback. A commit
    // failure leaves error empty until the database's own text is used.
    if (!error.isEmpty() || !db.commit()) {
        if (error.isEmpty()) {
            error = db.lastError().text();
        }
        db.rollback();
        fail("history import", error);
        return false;
    }
    return true;
}

void Journal::recordDownload(const DownloadRecord& row)
{
    // From another thread, a copy of the row goes into a lambda queued to the journal's own
    // thread, the only one that uses the connection. Queued calls run in the order they were
    // posted, and the bool result is dropped; failures are reported through fail.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, row] { writeDownload(row); }, Qt::QueuedConnection);
        return;
    }
    writeDownload(row);
}

void Journal::recordUpload(const UploadRecord& row)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, row] { writeUpload(row); }, Qt::QueuedConnection);
        return;
    }
    writeUpload(row);
}

bool Journal::writeDownload(const DownloadRecord& row)
{
    // The name is built on every call but used only on failure. A failed open has already been
    // reported inside open(), so that path only logs.
    const QString what = "recording the download " + row.fileName;
    if (!open()) {
        qWarning().noquote() << "Journal: download" << row.fileName << "not recorded";
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QString error;
    if (!execInTransaction(db, kInsertDownload, downloadValues(row), &error)) {
        fail(what, error);
        return false;
    }
    return true;
}

bool Journal::writeUpload(const UploadRecord& row)
{
    if (!open()) {
        qWarning().noquote() << "Journal: upload of" << row.fileName << "not recorded";
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QString error;
    if (!execInTransaction(db,
                           "INSERT INTO uploads (time_utc, file_name, sha256, server_host, "
                           "directory) VALUES (?, ?, ?, ?, ?)",
                           {timeText(row.time), row.fileName, row.sha256, row.host, row.directory},
                           &error)) {
        fail("recording the upload of " + row.fileName, error);
        return false;
    }
    return true;
}

std::vector<DriverSummary> Journal::driverSummaries()
{
    std::vector<DriverSummary> result;
    if (!open()) {
        return result;
    }
    // Each card's newest row by the (card, time) index, its count and its newest confirmed upload
    // from covering indexes only: a fleet's journal of 100,000 rows opens in a blink.
    QSqlQuery query(QSqlDatabase::database(m_connection));
    // Forward-only, since the rows are read once in order and need not be kept by the driver.
    query.setForwardOnly(true);
    // Uploads are matched to downloads by sha256, so a card's last upload is the newest upload of
    // any of its files. id DESC settles two rows with the same second. The LEFT JOIN keeps cards
    // with no upload, whose NULL becomes nullopt. Example: a card downloaded twice, with only the
    // older file uploaded, gives a count of 2, the names and verdict of the newer row, and the
    // time of the older file's upload.
    if (!query.exec("WITH cards AS (SELECT card_number, count(*) AS n FROM downloads"
                    "  GROUP BY card_number),"
                    " uploaded AS (SELECT d.card_number AS card_number,"
                    "  MAX(up.time_utc) AS last_upload FROM downloads d"
                    "  JOIN uploads up ON up.sha256 = d.sha256 GROUP BY d.card_number)"
                    " SELECT c.card_number, d.surname, d.first_names, d.time_utc, c.n, d.verdict,"
                    "  d.file_name, u.last_upload FROM cards c"
                    " JOIN downloads d ON d.id = (SELECT x.id FROM downloads x"
                    "  WHERE x.card_number = c.card_number ORDER BY x.time_utc DESC, x.id DESC"
                    "  LIMIT 1)"
                    " LEFT JOIN uploaded u ON u.card_number = c.card_number")) {
        qWarning().noquote() << "Journal" << m_path << "cannot be read:" << errorText(query);
        return result;
    }
    while (query.next()) {
        DriverSummary row;
        row.cardNumber = query.value(0).toString();
        row.surname = query.value(1).toString();
        row.firstNames = query.value(2).toString();
        row.lastDownload = timeFromText(query.value(3));
        row.downloads = query.value(4).toInt();
        row.lastVerdict = query.value(5).toString();
        row.lastFileName = query.value(6).toString();
        row.lastUpload = optionalTime(query.value(7));
        result.push_back(std::move(row));
    }
    return result;
}

QStringList Journal::fileNamesOfCard(const QString& cardNumber)
{
    QStringList names;
    if (!open()) {
        return names;
    }
    QSqlQuery query(QSqlDatabase::database(m_connection));
    // The card number is bound as a value, never spliced into the text. Ties in time are settled
    // newest id first, as in driverSummaries.
    query.prepare("SELECT file_name FROM downloads WHERE card_number = ?"
                  " ORDER BY time_utc DESC, id DESC");
    query.addBindValue(cardNumber);
    if (!query.exec()) {
        qWarning().noquote() << "Journal" << m_path << "cannot be read:" << errorText(query);
        return names;
    }
    while (query.next()) {
        names.append(query.value(0).toString());
    }
    return names;
}

std::vector<DownloadRecord> Journal::downloads()
{
    std::vector<DownloadRecord> rows;
    if (!open()) {
        return rows;
    }
    QSqlQuery query(QSqlDatabase::database(m_connection));
    // Ordered by id, which is the order the rows were inserted, not by time_utc.
    if (!query.exec("SELECT time_utc, card_number, surname, first_names, file_name, sha256, size,"
                    " verdict, card_previous_download_utc FROM downloads ORDER BY id")) {
        qWarning().noquote() << "Journal" << m_path << "cannot be read:" << errorText(query);
        return rows;
    }
    while (query.next()) {
        DownloadRecord row;
        row.time = timeFromText(query.value(0));
        row.cardNumber = query.value(1).toString();
        row.surname = query.value(2).toString();
        row.firstNames = query.value(3).toString();
        row.fileName = query.value(4).toString();
        row.sha256 = query.value(5).toString();
        row.size = query.value(6).toLongLong();
        row.verdict = query.value(7).toString();
        row.cardPreviousDownload = optionalTime(query.value(8));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<UploadRecord> Journal::uploads()
{
    std::vector<UploadRecord> rows;
    if (!open()) {
        return rows;
    }
    QSqlQuery query(QSqlDatabase::database(m_connection));
    if (!query.exec("SELECT time_utc, file_name, sha256, server_host, directory FROM uploads"
                    " ORDER BY id")) {
        qWarning().noquote() << "Journal" << m_path << "cannot be read:" << errorText(query);
        return rows;
    }
    while (query.next()) {
        // The brace order follows UploadRecord's fields: time, fileName, sha256, host, directory.
        // It must match the column order of the SELECT.
        rows.push_back({timeFromText(query.value(0)), query.value(1).toString(),
                        query.value(2).toString(), query.value(3).toString(),
                        query.value(4).toString()});
    }
    return rows;
}

qint64 Journal::downloadCount()
{
    if (!open()) {
        return -1;
    }
    QSqlQuery query(QSqlDatabase::database(m_connection));
    // count(*) always yields one row, so a failing next() means the query itself failed.
    if (!query.exec("SELECT count(*) FROM downloads") || !query.next()) {
        qWarning().noquote() << "Journal" << m_path << "cannot be read:" << errorText(query);
        return -1;
    }
    return query.value(0).toLongLong();
}

std::optional<int> Journal::schemaVersion()
{
    if (!open()) {
        return std::nullopt;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QString error;
    // storedVersion's error text is dropped; any negative result becomes nullopt.
    const int version = journalschema::storedVersion(db, &error);
    return version < 0 ? std::nullopt : std::optional<int>(version);
}

} // namespace tachyra
