#pragma once

#include <QString>

namespace tachyra::net {

// Flushes the written file behind fd to the disk.
bool syncFile(int fd);

// Gives the finished file at from the name to (both in one folder). With replace false the
// move fails when anything exists at to, a dangling link included, and nothing there is
// followed or touched. Afterwards the folder's entry is flushed. *error says why on failure.
bool moveIntoPlace(const QString& from, const QString& to, bool replace, QString* error);

} // namespace tachyra::net
