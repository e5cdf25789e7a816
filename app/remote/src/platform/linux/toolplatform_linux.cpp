#include "toolplatform.h"

#include "processrunner.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtDebug>

// Linux: a tool installed from the maker's package is on PATH. Otherwise the generic tar.gz is
// unpacked with tar into "tool" beside the download and started from there; later uses start
// that copy.
namespace tachyra::remote::platform {

namespace {

constexpr int kTarTimeoutMs = 30000;
const QString kProgramName = QStringLiteral("anydesk");
const QString kToolFolder = QStringLiteral("tool");
// Owner and mode bits from the archive are not taken over, also when running as root.
const QStringList kUnpackFlags{"-x", "-z", "--no-same-owner", "--no-same-permissions"};

// The executable in an unpacked archive: at its top or one folder down (the maker packs it
// as "anydesk-<version>/anydesk"). Links do not count: they could point anywhere.
QString executableIn(const QString& folder)
{
    QStringList candidates{folder + "/" + kProgramName};
    const QStringList subfolders =
        QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QString& subfolder : subfolders)
        candidates << folder + "/" + subfolder + "/" + kProgramName;
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && !info.isSymLink() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

QString toolFolderBeside(const QString& downloadPath)
{
    return QFileInfo(downloadPath).absolutePath() + "/" + kToolFolder;
}

Outcome startDetached(const QString& program)
{
    qInfo() << "starting Anydesk in detached state now";
    if (!ProcessRunner::startDetached(program, {})) {
        qWarning() << "Could not start Application AnyDesk";
        return {false, "Das Programm ließ sich nicht starten."};
    }
    return {true, {}};
}

// Drops the download and what was unpacked from it.
void discard(const QString& downloadPath)
{
    QFile::remove(downloadPath);
    QDir(toolFolderBeside(downloadPath)).removeRecursively();
}

// Unpacks the archive into a fresh folder that takes the name "tool" only when it holds the
// executable; the path of the executable, empty (and the archive removed) otherwise.
QString unpack(const QString& downloadPath, QString* reason)
{
    const QString folder = QFileInfo(downloadPath).absolutePath();
    // Left over when the program ended during an earlier unpacking.
    for (const QString& stale :
         QDir(folder).entryList({".unpack-*"}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks))
        QDir(folder + "/" + stale).removeRecursively();

    QTemporaryDir target(folder + "/.unpack-XXXXXX");
    if (!target.isValid()) {
        qWarning().noquote() << "Cannot create a folder in" << folder
                             << "to unpack into:" << target.errorString();
        *reason = "Kein Platz zum Entpacken im Ordner " + folder + ".";
        return {};
    }
    ProcessRunner::Request request;
    request.program = "tar";
    request.arguments = kUnpackFlags + QStringList{"-f", downloadPath, "-C", target.path()};
    request.timeoutMs = kTarTimeoutMs;
    const ProcessRunner::Outcome tar = ProcessRunner::run(request);
    if (!tar.finishedWith(0)) {
        qWarning().noquote() << "Could not unpack" << downloadPath << ":"
                             << (tar.errorText.isEmpty() ? QString::fromLocal8Bit(tar.standardError)
                                                         : tar.errorText);
        QFile::remove(downloadPath);
        *reason = "Das heruntergeladene Archiv ließ sich nicht entpacken.";
        return {};
    }
    if (executableIn(target.path()).isEmpty()) {
        qWarning().noquote() << "The archive" << downloadPath << "holds no program" << kProgramName;
        QFile::remove(downloadPath);
        *reason = "Im heruntergeladenen Archiv fehlt das Programm.";
        return {};
    }
    const QString toolFolder = toolFolderBeside(downloadPath);
    QDir(toolFolder).removeRecursively();
    if (!QDir().rename(target.path(), toolFolder)) {
        qWarning().noquote() << "Cannot rename" << target.path() << "to" << toolFolder;
        *reason = "Das entpackte Programm ließ sich nicht ablegen.";
        return {};
    }
    target.setAutoRemove(false);
    return executableIn(toolFolder);
}

} // namespace

QString downloadFileName()
{
    return QStringLiteral("anydesk.tar.gz");
}

std::optional<Outcome> startInstalledTool()
{
    const QString installed = QStandardPaths::findExecutable(kProgramName);
    if (installed.isEmpty())
        return std::nullopt;
    qInfo().noquote() << "AnyDesk is installed at" << installed;
    return startDetached(installed);
}

bool isPrepared(const QString& downloadPath)
{
    return QFileInfo::exists(downloadPath) ||
           !executableIn(toolFolderBeside(downloadPath)).isEmpty();
}

Outcome startDownloadedTool(const QString& downloadPath)
{
    QString program = executableIn(toolFolderBeside(downloadPath));
    if (program.isEmpty()) {
        if (!QFileInfo::exists(downloadPath)) {
            qWarning() << "Downloaded file does not exist!";
            return {false, "Die heruntergeladene Datei fehlt."};
        }
        QString reason;
        program = unpack(downloadPath, &reason);
        if (program.isEmpty())
            return {false, reason};
    }
    qDebug().noquote() << "Starting the executable: " << program;
    Outcome outcome = startDetached(program);
    if (!outcome.started)
        discard(downloadPath); // a copy that does not start is fetched again next time
    return outcome;
}

} // namespace tachyra::remote::platform
