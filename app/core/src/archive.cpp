#include "archive.h"

#include "clock.h"
#include "storage.h"
#include "uploadcandidates.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QtDebug>

#include <tvxcard/driverid.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace tachyra {

namespace {

// The card's name fields are free text: never let them add a directory level or a byte that
// the file system would cut the name at.
QString safeNamePiece(const QString& piece)
{
    QString out = piece;
    for (QChar& c : out) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f) {
            c = u'_';
        }
    }
    return out;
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
    QString name = when.toString("'C_'yyyyMMdd_hhmm") + "_" + safeNamePiece(surnames) + "_" +
                   safeNamePiece(prenames) + "_" + safeNamePiece(filteredCardNum) + ".ddd";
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
    QTemporaryFile temp(dir + "/." + fileName + ".XXXXXX.part");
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
    const QString name = archiveFileName(when, QString::fromStdString(id.getSurnames()),
                                         QString::fromStdString(id.getPrenames()),
                                         QString::fromStdString(id.getFilteredCardNum()));
    return archiveWriteFile(name, data);
}

QList<QFileInfo> archiveGetDddFiles()
{
    const QDir dir(archiveGetDirectory());
    return sortFiles(dir.entryInfoList({"*.ddd", "*.DDD"}, QDir::Files));
}

} // namespace tachyra
