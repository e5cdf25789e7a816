#pragma once

// The ways a card download into the archive fails, for the tests of the download flow and of
// the window's read button: each leaves no file in the archive and no stamp on the card.

#include "fakepcsc.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

enum class DownloadFault
{
    CardError,            // the card answers an error during the download
    ArchiveFolderBlocked, // a file where the archive folder should be
    ArchiveFileBlocked,   // a folder under the archive file's name
};

// The start of the error text each fault gives (empty: the card's own text).
inline QString downloadFaultError(DownloadFault fault, const QString& archiveFileName)
{
    switch (fault) {
    case DownloadFault::CardError:
        return {};
    case DownloadFault::ArchiveFolderBlocked:
        return "Failed to create archive!";
    case DownloadFault::ArchiveFileBlocked:
        return "Failed to write archive file " + archiveFileName + ": ";
    }
    return {};
}

// One row per fault, with the columns "fault" and "expectedError".
inline void addDownloadFaultRows(const QString& archiveFileName)
{
    QTest::addColumn<DownloadFault>("fault");
    QTest::addColumn<QString>("expectedError");
    const auto row = [&archiveFileName](const char* name, DownloadFault fault) {
        QTest::newRow(name) << fault << downloadFaultError(fault, archiveFileName);
    };
    row("card answers an error during the download", DownloadFault::CardError);
    row("archive folder cannot be created", DownloadFault::ArchiveFolderBlocked);
    row("archive file cannot be written", DownloadFault::ArchiveFileBlocked);
}

// Arranges the fault for a download of card into archiveDir (below a data folder that may not
// exist yet); false when the arrangement itself failed.
inline bool arrangeDownloadFault(DownloadFault fault, fakepcsc::FileSystemCard& card,
                                 const QString& archiveDir, const QString& archiveFileName)
{
    switch (fault) {
    case DownloadFault::CardError:
        card.overrideAnswer(fakepcsc::hex("00 A4 02 0C 02 05 04"), fakepcsc::hex("6F 00"));
        return true;
    case DownloadFault::ArchiveFolderBlocked:
        return QDir().mkpath(QFileInfo(archiveDir).absolutePath()) &&
               QFile(archiveDir).open(QIODevice::WriteOnly);
    case DownloadFault::ArchiveFileBlocked:
        return QDir().mkpath(archiveDir + "/" + archiveFileName);
    }
    return false;
}

Q_DECLARE_METATYPE(DownloadFault)
