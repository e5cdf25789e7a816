#pragma once

#include <QString>

namespace tachyra {

// The quarantine: a sub-folder beside DDD files that cannot be sent (a name the transfer cannot
// carry, or one the server refuses) where the user finds them. Its name lives in quarantine.cpp
// alone. A file that moves in is never lost: it is deleted only when the quarantine already holds
// a file with identical content; a differing twin makes it move in under a numbered name.
// Every function may run on any thread; none takes a lock.

// Why a file goes into quarantine; each cause keeps its own log lines.
enum class QuarantineCause
{
    UnprintableName, // screening: a name outside printable ASCII
    UploadRefused,   // the worker: curl refused the URL built from the name
};

// folder's quarantine, absolute (it may not exist).
QString quarantinePath(const QString& folder);

// Moves the file into the quarantine beside it, created when missing, settling a twin of the
// same name (see above). Never throws; problems are logged.
void moveToQuarantine(const QString& filePath, QuarantineCause cause);

// When folder holds nothing but its quarantine and that one holds files, their count; 0
// otherwise. Everything else in the folder has been uploaded, so what is left there is what the
// user has to look at.
int quarantineCountIfOnlyQuarantineLeft(const QString& folder);

// fileName when nothing of that name is in dir, otherwise the name with "_1", "_2", ... before
// the extension, whichever is free first.
QString freeFileName(const QString& dir, const QString& fileName);

// For a move into the quarantine that failed because destination exists: deletes source when
// both hold the same bytes, otherwise moves it in under a numbered name. Logs either way.
void settleQuarantineTwin(const QString& source, const QString& destination);

} // namespace tachyra
