/*
 * Creates and upgrades the journal schema one version at a time. storedVersion reads the number
 * from schema_version, treating a file with no tables as version 0 and one with other tables as
 * not a journal. migrate then runs runStep for each version from the stored one up to the target.
 * Each step runs in its own transaction that also updates schema_version, so a failed step rolls
 * back and the file stays at the last completed version for the next attempt. A new version needs
 * a new statement list and a case in stepTo.
 */
#include "schema.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace tachyra::journalschema {

namespace {

// Version 1: the first journal, downloads and uploads only.
const QStringList kToVersion1 = {
    "CREATE TABLE schema_version (version INTEGER NOT NULL)",
    "INSERT INTO schema_version (version) VALUES (0)",
    "CREATE TABLE downloads ("
    " id INTEGER PRIMARY KEY,"
    " time_utc TEXT NOT NULL,"
    " card_number TEXT NOT NULL,"
    " surname TEXT NOT NULL,"
    " first_names TEXT NOT NULL,"
    " file_name TEXT NOT NULL,"
    " sha256 TEXT NOT NULL,"
    " size INTEGER NOT NULL)",
    "CREATE TABLE uploads ("
    " id INTEGER PRIMARY KEY,"
    " time_utc TEXT NOT NULL,"
    " file_name TEXT NOT NULL,"
    " sha256 TEXT NOT NULL,"
    " server_host TEXT NOT NULL,"
    " directory TEXT NOT NULL)",
};

// Version 2: the verification verdict and the card's own previous download time, the indexes
// the overview needs at fleet size, and the state of the history import.
const QStringList kToVersion2 = {
    "ALTER TABLE downloads ADD COLUMN verdict TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE downloads ADD COLUMN card_previous_download_utc TEXT",
    "CREATE INDEX downloads_by_card ON downloads (card_number, time_utc)",
    "CREATE INDEX downloads_by_card_sha256 ON downloads (card_number, sha256)",
    "CREATE INDEX uploads_by_sha256 ON uploads (sha256, time_utc)",
    "CREATE TABLE journal_state (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    // A journal that holds downloads has its history; an empty one (also one whose creation was
    // cut short after version 1) imports it from the files.
    "INSERT INTO journal_state (key, value) VALUES ('history_import_pending',"
    " CASE WHEN (SELECT count(*) FROM downloads) = 0 THEN '1' ELSE '0' END)",
};

// Returns the statements that lead from version-1 to version; an unknown version gives nullptr,
// which runStep turns into an error.
const QStringList* stepTo(int version)
{
    switch (version) {
    case 1:
        return &kToVersion1;
    case 2:
        return &kToVersion2;
    default:
        return nullptr;
    }
}

bool exec(QSqlDatabase& db, const QString& statement, QString* error)
{
    QSqlQuery query(db);
    if (query.exec(statement)) {
        return true;
    }
    *error = query.lastError().text() + " (" + statement.left(60) + ")";
    return false;
}

bool runStep(QSqlDatabase& db, int version, QString* error)
{
    const QStringList* statements = stepTo(version);
    if (statements == nullptr) {
        *error = QStringLiteral("no migration to version %1").arg(version);
        return false;
    }
    // SQLite rolls back table changes with the transaction, so if the third statement of version 2
    // fails, both ALTERs are undone and the stored version stays 1.
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    for (const QString& statement : *statements) {
        if (!exec(db, statement, error)) {
            db.rollback();
            return false;
        }
    }
    // The version is updated inside the same transaction as the step; version 1 inserts 0 and sets
    // it to 1 here. A failed commit leaves error empty, so the database's text fills it.
    if (!exec(db, QStringLiteral("UPDATE schema_version SET version = %1").arg(version), error) ||
        !db.commit()) {
        if (error->isEmpty()) {
            *error = db.lastError().text();
        }
        db.rollback();
        return false;
    }
    return true;
}

} // namespace

int storedVersion(QSqlDatabase& db, QString* error)
{
    QSqlQuery query(db);
    // A missing schema_version table means either a fresh file or a foreign one.
    if (!query.exec("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
                    "'schema_version'") ||
        !query.next()) {
        *error = query.lastError().text();
        return -1;
    }
    if (query.value(0).toInt() == 0) {
        // Nothing of ours in it; any other table means it is someone else's database.
        if (!query.exec("SELECT count(*) FROM sqlite_master") || !query.next()) {
            *error = query.lastError().text();
            return -1;
        }
        // Any entry at all, even an index, marks the file as someone else's; only a completely
        // empty file counts as version 0.
        if (query.value(0).toInt() != 0) {
            *error = QStringLiteral("the file holds a database that is not a journal");
            return -1;
        }
        return 0;
    }
    // The table exists but may have no row, and then lastError is empty, so a message of its own
    // is given.
    if (!query.exec("SELECT version FROM schema_version") || !query.next()) {
        *error = query.lastError().text().isEmpty() ? QStringLiteral("no schema version stored")
                                                    : query.lastError().text();
        return -1;
    }
    bool ok = false;
    const int version = query.value(0).toInt(&ok);
    // A value that is not an integer, or is negative, is rejected, because migrate counts upward
    // from it.
    if (!ok || version < 0) {
        *error = QStringLiteral("invalid schema version");
        return -1;
    }
    return version;
}

bool migrate(QSqlDatabase& db, int targetVersion, QString* error)
{
    const int start = storedVersion(db, error);
    if (start < 0) {
        return false;
    }
    // A file written by a newer program is refused rather than used with a schema this code does
    // not know.
    if (start > targetVersion) {
        *error = QStringLiteral("schema version %1 is newer than this program's %2")
                     .arg(start)
                     .arg(targetVersion);
        return false;
    }
    // Example: stored version 1 with target 2 runs only step 2; a fresh file at 0 runs steps 1 and
    // 2. Stored equal to target runs nothing.
    for (int version = start + 1; version <= targetVersion; ++version) {
        if (!runStep(db, version, error)) {
            return false;
        }
    }
    return true;
}

} // namespace tachyra::journalschema
