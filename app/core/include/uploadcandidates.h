#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>

namespace tachyra {

// Which DDD files may go to the server. A name that the transfer cannot carry (anything outside
// printable ASCII) is moved into the quarantine beside the file (quarantine.h) and left out of
// the list. Both functions may run on any thread; they take no lock.

// Keeps the accepted files in input order and moves the rejected ones into quarantine.
// Never throws; problems are logged.
QList<QFileInfo> sortFiles(QList<QFileInfo> files);

// The screened DDD files of the watched external folder (watchedDirectory), or an empty list.
QList<QFileInfo> extDirGetDDDFiles();

// Zero-based position of the first UTF-16 code unit outside 0x20..0x7E, or -1.
qsizetype firstUnprintablePosition(const QString& fileName);

} // namespace tachyra
