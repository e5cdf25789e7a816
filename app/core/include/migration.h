#pragma once

#include <QDir>

namespace tachyra {

// Where earlier versions kept their archive ("Archiv") and FTP access file ("config.conf").
// A Windows drive path; elsewhere it is a relative path that normally does not exist.
extern const QDir MIGRATION_SOURCE;

// Moves legacy data into the current locations: archive files into the archive, the FTP access
// data of "config.conf" into the settings store. Runs on every start; failures are logged and
// leave the legacy data in place for the next start.
void migrateUserData();
// The same with another legacy directory (tests).
void migrateUserData(const QDir& source);

} // namespace tachyra
