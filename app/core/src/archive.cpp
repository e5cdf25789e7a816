#include "archive.h"

#include "clock.h"
#include "storage.h"
#include "uploadcandidates.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QtDebug>

#include "drivernames.h"

#include <cardtext/cardtext.h>
#include <tvxcard/driverid.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace tachyra {

namespace {

// Longest file name (in bytes) that common file systems take.
constexpr qsizetype kMaxFileNameBytes = 255;

bool isWordCharacter(char16_t c)
{
    return c >= 0x80 || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
           (c >= u'0' && c <= u'9') || c == u'-';
}

// The card's name fields are free text: the name part becomes plain ASCII (letters
// transliterated a word at a time, so that MÜLLER gives MUELLER and Müller Mueller), and never
// adds a directory level or a byte that the file system would cut the name at. ASCII text stays
// as it is but for path separators and control characters.
QString safeNamePiece(const QString& piece)
{
    QString out;
    QString word;
    const auto flushWord = [&out, &word] {
        if (!word.isEmpty()) {
            out += QString::fromStdString(asciiTransliteration(word.toStdString()));
            word.clear();
        }
    };
    for (const QChar c : piece) {
        const char16_t code = c.unicode();
        if (isWordCharacter(code)) {
            word += c;
            continue;
        }
        flushWord();
        out += (code == u'/' || code == u'\\' || code < 0x20 || code == 0x7f) ? QChar(u'_') : c;
    }
    flushWord();
    return out;
}

// Cuts the two names so that together they take at most `budget` characters, each keeping at
// least half of it when both are long.
void capNames(QString& surnames, QString& prenames, qsizetype budget)
{
    budget = std::max<qsizetype>(budget, 0);
    if (surnames.size() + prenames.size() <= budget) {
        return;
    }
    const qsizetype half = budget / 2;
    if (prenames.size() <= half) {
        surnames.truncate(budget - prenames.size());
    } else if (surnames.size() <= budget - half) {
        prenames.truncate(budget - surnames.size());
    } else {
        surnames.truncate(budget - half);
        prenames.truncate(half);
    }
}

[[noreturn]] void failWrite(const QString& fileName, const QString& reason)
{
    throw std::runtime_error(
        QString("Failed to write archive file %1: %2").arg(fileName, reason).toStdString());
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes the rename itself survive a power cut. The file is complete either way, so a failure
// here is only worth a warning.
void syncDirectory(const QString& dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::fsync(fd) != 0) {
        qWarning() << "Could not sync archive directory" << dir << errnoText(errno);
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace

QString archiveGetDirectory()
{
    QDir dir(dataBaseDir() + "/Archiv");
    const QString path = dir.absolutePath();
    if (!dir.exists()) {
        qCritical() << "Creating archive directory " << path;
        if (!dir.mkpath(".")) {
            throw std::runtime_error("Failed to create archive!");
        }
    }
    return path;
}

QString archiveFileName(const QDateTime& when, const QString& surnames, const QString& prenames,
                        const QString& filteredCardNum)
{
    const QString prefix = when.toString("'C_'yyyyMMdd_hhmm") + "_";
    const QString cardPart = "_" + safeNamePiece(filteredCardNum) + ".ddd";
    QString surnamePart = safeNamePiece(surnames);
    QString prenamePart = safeNamePiece(prenames);
    // Every character is ASCII now, one byte each: the whole name stays within what the file
    // system takes, whatever the card holds.
    capNames(surnamePart, prenamePart, kMaxFileNameBytes - prefix.size() - 1 - cardPart.size());
    QString name = prefix + surnamePart + "_" + prenamePart + cardPart;
    name.replace(" ", "_");
    return name;
}

QString archiveWriteFile(const QString& fileName, const std::vector<unsigned char>& data)
{
    if (fileName.isEmpty() || fileName.contains(u'/') || fileName == "." || fileName == "..") {
        throw std::invalid_argument("archiveWriteFile(): not a bare file name: " +
                                    fileName.toStdString() + ". This is a bug.");
    }
    const QString dir = archiveGetDirectory();
    const QString finalPath = dir + "/" + fileName;

    // The temporary file is hidden and has no .ddd extension, so no listing ever offers a
    // half-written download for upload; it is removed on every failure path below.
    // A name near the file system's limit leaves no room for the temporary file's additions.
    const QString tempStem = QFile::encodeName(fileName).size() + 13 > kMaxFileNameBytes
                                 ? QStringLiteral("download")
                                 : fileName;
    QTemporaryFile temp(dir + "/." + tempStem + ".XXXXXX.part");
    if (!temp.open()) {
        failWrite(fileName, "cannot create a temporary file: " + temp.errorString());
    }
    const auto size = static_cast<qint64>(data.size());
    if (size > 0 && temp.write(reinterpret_cast<const char*>(data.data()), size) != size) {
        failWrite(fileName, temp.errorString());
    }
    if (!temp.flush()) {
        failWrite(fileName, temp.errorString());
    }
    if (::fsync(temp.handle()) != 0) {
        failWrite(fileName, errnoText(errno));
    }
    temp.close();
    if (temp.error() != QFileDevice::NoError) {
        failWrite(fileName, temp.errorString());
    }
    // rename(2) replaces an existing file of the same name in one step (same-minute download).
    if (::rename(QFile::encodeName(temp.fileName()).constData(),
                 QFile::encodeName(finalPath).constData()) != 0) {
        failWrite(fileName, errnoText(errno));
    }
    temp.setAutoRemove(false);
    syncDirectory(dir);
    return fileName;
}

QString archiveWriteData(const tvxcard::DriverID& id, const std::vector<unsigned char>& data)
{
    return archiveWriteData(id, data, Clock::now());
}

QString archiveWriteData(const tvxcard::DriverID& id, const std::vector<unsigned char>& data,
                         const QDateTime& when)
{
    const QString name = archiveFileName(when, driverSurnames(id), driverFirstNames(id),
                                         QString::fromStdString(id.getFilteredCardNum()));
    return archiveWriteFile(name, data);
}

QList<QFileInfo> archiveGetDddFiles()
{
    const QDir dir(archiveGetDirectory());
    return sortFiles(dir.entryInfoList({"*.ddd", "*.DDD"}, QDir::Files));
}

} // namespace tachyra
