#pragma once

#include <QString>

namespace tachyra {

// Makes `folder` a folder only this user can enter (0700), creating it (not its parents) when
// missing. Something already there must be a real folder owned by this user, not a link.
// Returns an empty string on success, else why not (English, for the log).
QString makePrivateFolder(const QString& folder);

} // namespace tachyra
