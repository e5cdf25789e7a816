#include "uploadcandidates.h"
#include "appsettings.h"

#include "filecontent.h"

#include <QDir>
#include <QFile>
#include <QtDebug>

namespace tachyra {

namespace {

void quarantine(const QFileInfo& file)
{
    const QString quarantineDir = file.absolutePath() + "/defekt";
    const QDir dir(quarantineDir);
    if (!dir.exists()) {
        QDir().mkdir(quarantineDir);
    }
    const QString source = file.absoluteFilePath();
    const QString destination = dir.absolutePath() + "/" + file.fileName();
    if (QFile::rename(source, destination)) {
        return;
    }
    qInfo() << "error while renaming: " << source << " to " << destination;
    if (!QFileInfo::exists(destination)) {
        return;
    }
    settleQuarantineTwin(source, destination);
}

} // namespace

qsizetype firstUnprintablePosition(const QString& fileName)
{
    for (qsizetype i = 0; i < fileName.size(); ++i) {
        const char16_t unit = fileName.at(i).unicode();
        if (unit < 0x20 || unit > 0x7e) {
            return i;
        }
    }
    return -1;
}

QString freeFileName(const QString& dir, const QString& fileName)
{
    if (!QFileInfo::exists(dir + "/" + fileName)) {
        return fileName;
    }
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const bool hasExtension = dot > 0;
    const QString stem = hasExtension ? fileName.left(dot) : fileName;
    const QString extension = hasExtension ? fileName.mid(dot) : QString();
    for (int counter = 1;; ++counter) {
        const QString candidate = stem + "_" + QString::number(counter) + extension;
        if (!QFileInfo::exists(dir + "/" + candidate)) {
            return candidate;
        }
    }
}

QList<QFileInfo> sortFiles(QList<QFileInfo> files)
{
    QList<QFileInfo> accepted;
    QList<QFileInfo> rejected;
    for (const QFileInfo& file : files) {
        const QString name = file.fileName();
        const qsizetype position = firstUnprintablePosition(name);
        if (position < 0) {
            accepted.append(file);
            continue;
        }
        qInfo() << "file: " << name << " does contain unprintable characters at: " << position
                << " -> " << QString(name.at(position))
                << " file will be moved to subdirectory defekt/";
        rejected.append(file);
    }
    for (const QFileInfo& file : rejected) {
        quarantine(file);
    }
    return accepted;
}

QList<QFileInfo> extDirGetDDDFiles()
{
    const QString path = watchedDirectory();
    // QDir("") is the working directory; an unset folder must not upload whatever lies there.
    if (path.isEmpty()) {
        return {};
    }
    const QDir dir(path);
    if (!dir.exists() || dir.entryList().size() < 3) {
        return {};
    }
    const QList<QFileInfo> files =
        dir.entryInfoList({"*.ddd", "*.DDD"}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    qInfo() << "number of files in ext dir before sorting: " << files.size();
    QList<QFileInfo> screened = sortFiles(files);
    qInfo() << "number of files in ext dir after sorting: " << screened.size();
    return screened;
}

void settleQuarantineTwin(const QString& source, const QString& destination)
{
    if (sameFileContent(source, destination)) {
        qInfo() << "File already exists at destination. File in Archiv/ will be deleted.";
        QFile::remove(source);
        return;
    }
    const QString dir = QFileInfo(destination).absolutePath();
    const QString numbered = dir + "/" + freeFileName(dir, QFileInfo(destination).fileName());
    if (QFile::rename(source, numbered)) {
        qInfo() << "File with different content already exists at destination, moved to "
                << numbered;
    } else {
        qInfo() << "error while renaming: " << source << " to " << numbered;
    }
}

} // namespace tachyra
