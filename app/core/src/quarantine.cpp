/*
 * Moves problem files into a "defekt" subfolder next to them, and settles name clashes there. When
 * a file of the same name already sits in quarantine, settleQuarantineTwin deletes the incoming
 * copy if the contents match, or else moves it under a free numbered name from freeFileName.
 * quarantineCountIfOnlyQuarantineLeft reports how many files are quarantined, but only when the
 * watched folder holds nothing else.
 */
#include "quarantine.h"

#include "filecontent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

namespace tachyra {

namespace {

// The folder's name, as users and support staff know it.
constexpr const char* kQuarantineFolderName = "defekt";

} // namespace

// The result is absolute, e.g. "in" under /data gives "/data/in/defekt".
QString quarantinePath(const QString& folder)
{
    return QDir(folder).absolutePath() + "/" + kQuarantineFolderName;
}

// Each file is quarantined beside itself, so files from different folders land in different
// quarantine folders.
void moveToQuarantine(const QString& filePath, QuarantineCause cause)
{
    const QFileInfo file(filePath);
    const QString quarantineDir = quarantinePath(file.absolutePath());
    if (!QDir(quarantineDir).exists()) {
        QDir().mkdir(quarantineDir);
    }
    const QString source = file.absoluteFilePath();
    const QString destination = quarantineDir + "/" + file.fileName();
    // QFile::rename does not overwrite, so an existing file of the same name in quarantine makes
    // this fail and leads to the twin handling below.
    if (QFile::rename(source, destination)) {
        if (cause == QuarantineCause::UploadRefused) {
            qInfo().noquote() << "renamed file successfully to: " + destination +
                                     ", because curl could not upload it.";
        }
        return;
    }
    if (cause == QuarantineCause::UploadRefused) {
        qInfo().noquote() << "failed renaming: " + source + "to" + destination;
    } else {
        qInfo() << "error while renaming: " << source << " to " << destination;
    }
    if (QFileInfo::exists(destination)) {
        settleQuarantineTwin(source, destination);
    }
}

// Example: the folder lists ".", ".." and "defekt" (3 entries), and quarantine lists ".", "..",
// "a.ddd" and "b.ddd" (4 entries), giving 2. Any other file in the folder gives 0.
int quarantineCountIfOnlyQuarantineLeft(const QString& folder)
{
    const QDir quarantine(quarantinePath(folder));
    if (!quarantine.exists()) {
        return 0;
    }
    // Default listings include "." and "..": three entries mean the quarantine is all that is
    // left.
    if (QDir(folder).entryList().size() != 3) {
        return 0;
    }
    const auto entries = quarantine.entryList().size();
    return entries >= 3 ? static_cast<int>(entries - 2) : 0;
}

QString freeFileName(const QString& dir, const QString& fileName)
{
    if (!QFileInfo::exists(dir + "/" + fileName)) {
        return fileName;
    }
    // A dot at position 0 does not count as an extension, so ".cfg" becomes ".cfg_1" and "x.ddd"
    // becomes "x_1.ddd", then "x_2.ddd" and so on.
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

void settleQuarantineTwin(const QString& source, const QString& destination)
{
    // Equal content means the quarantined copy already holds the data, so the source is dropped
    // instead of kept twice.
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
