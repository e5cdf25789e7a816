#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>

namespace tachyra {

// Which DDD files may go to the server. A name that the transfer cannot carry (anything outside
// printable ASCII) is moved into a "defekt" folder beside the file and left out of the list.
// Both functions may run on any thread; they take no lock.

// Keeps the accepted files in input order and moves the rejected ones aside. A rejected file
// is deleted only when "defekt" already holds a file with identical content; a differing twin
// makes it move in under a numbered name instead. Never throws; problems are logged.
QList<QFileInfo> sortFiles(QList<QFileInfo> files);

// The screened DDD files of the watched external folder (watchedDirectory), or an empty list.
QList<QFileInfo> extDirGetDDDFiles();

// Zero-based position of the first UTF-16 code unit outside 0x20..0x7E, or -1.
qsizetype firstUnprintablePosition(const QString& fileName);

// fileName when nothing of that name is in dir, otherwise the name with "_1", "_2", ... before
// the extension, whichever is free first.
QString freeFileName(const QString& dir, const QString& fileName);

// For a move into "defekt" that failed because destination exists: deletes source when both
// hold the same bytes, otherwise moves it in under a numbered name. Logs either way.
void settleQuarantineTwin(const QString& source, const QString& destination);

} // namespace tachyra
