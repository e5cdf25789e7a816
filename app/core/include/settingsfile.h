#pragma once

class QSettings;
class QString;

namespace tachyra {

// The settings file holds the FTP password in plain text, so after every write it is made
// readable by its owner only (in portable mode its folder as well, since that folder lies beside
// the working directory where other users may look). Writes pending changes first.
// Returns false, after logging, when the file could not be written; permissions that cannot be
// set are logged only, since the values are stored all the same.
bool syncSettingsPrivately(QSettings& settings);

// The permission half of the above for the settings file at path, for files written before.
bool restrictSettingsFile(const QString& path);

} // namespace tachyra
