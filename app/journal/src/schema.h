#pragma once

#include <QString>

class QSqlDatabase;

namespace tachyra::journalschema {

// Brings the database to the newest schema, one step per version, each step with its version
// bump in one transaction, so an interrupted migration leaves a consistent older version.
// A database from a newer program is left alone and refused.
bool migrate(QSqlDatabase& db, int targetVersion, QString* error);

// The stored version; 0 for an empty database, -1 (with error) when it cannot be read.
int storedVersion(QSqlDatabase& db, QString* error);

} // namespace tachyra::journalschema
