/*
 * Collects the ".ddd" files of the watched folder for upload. Files whose names contain anything
 * other than printable ASCII are moved to quarantine and left out of the list.
 */
#include "uploadcandidates.h"

#include "appsettings.h"
#include "quarantine.h"

#include <QDir>
#include <QtDebug>

namespace tachyra {

// The accepted range is 0x20 to 0x7e, so tabs, umlauts and any other non-ASCII unit count;
// "a\tb.ddd" gives 1, a clean name gives -1.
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
                << " -> " << QString(name.at(position)) << " file will be moved to subdirectory"
                << qPrintable(QDir(quarantinePath(file.absolutePath())).dirName() + "/");
        rejected.append(file);
    }
    // Moving only after the loop keeps the quarantine steps apart from the screening loop over the
    // listing.
    for (const QFileInfo& file : rejected) {
        moveToQuarantine(file.absoluteFilePath(), QuarantineCause::UnprintableName);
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
    // Fewer than three entries means only "." and ".." are present, so an empty folder returns at
    // once.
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

} // namespace tachyra
