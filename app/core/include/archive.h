#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <vector>

namespace tvxcard {
class DriverID;
}

namespace tachyra {

// The archive: one flat folder ("Archiv" below the data directory) holding every DDD file
// downloaded from a card. Nothing is cached; every call resolves the folder again.

// The absolute archive folder, created when missing; throws std::runtime_error.
QString archiveGetDirectory();

// "C_yyyyMMdd_hhmm_<surnames>_<first names>_<card number>.ddd" with every space turned into
// "_". The names (decoded text) are written in ASCII: letters of other scripts transliterated,
// anything else non-ASCII "_". Path separators and control characters from the card become "_"
// as well, so the name always stays inside the archive, and the names are cut so that the
// whole name takes at most 255 bytes.
QString archiveFileName(const QDateTime& when, const QString& surnames, const QString& prenames,
                        const QString& filteredCardNum);

// Writes the bytes under fileName into the archive so that the file is either complete and on
// disk or not there at all; an existing file of that name is replaced. Returns fileName.
// Throws std::runtime_error naming the file on any failure.
QString archiveWriteFile(const QString& fileName, const std::vector<unsigned char>& data);

// Stores one card download under the name made from the clock and the identification and
// returns the bare file name. Throws std::runtime_error when the file is not safely stored.
QString archiveWriteData(const tvxcard::DriverID& id, const std::vector<unsigned char>& data);
// The same with the time of the download given, so the name and the card's stamp agree.
QString archiveWriteData(const tvxcard::DriverID& id, const std::vector<unsigned char>& data,
                         const QDateTime& when);

// The archive's DDD files (any capitalisation of the extension), screened by sortFiles.
QList<QFileInfo> archiveGetDddFiles();

} // namespace tachyra
