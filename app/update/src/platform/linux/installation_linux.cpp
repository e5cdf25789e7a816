#include "installation.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tachyra::installation {

namespace {

[[noreturn]] void refuse(const QString& folder, const QString& reason)
{
    throw std::runtime_error(
        ("failed to open installer file for writing: " + folder + ": " + reason).toStdString());
}

} // namespace

// The installer is the Debian package of the new version.
QString installerSuffix()
{
    return QStringLiteral(".deb");
}

QString privateInstallerFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        refuse(cache, "no cache location");
    const QString folder = cache + "/Updates";
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        refuse(folder, QString::fromLocal8Bit(std::strerror(errno)));
    // It may have been there before us: it must be our own folder, not a link to elsewhere.
    struct stat info
    {};
    if (::lstat(path.constData(), &info) != 0)
        refuse(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        refuse(folder, "not a folder");
    if (info.st_uid != ::getuid())
        refuse(folder, "owned by another user");
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        refuse(folder, QString::fromLocal8Bit(std::strerror(errno)));
    return folder;
}

Command installCommand(const QString& installerPath,
                       const std::function<QString(const QString&)>& findProgram)
{
    // pkexec asks for the administrator's password and has apt install the package with its
    // dependencies; without it the desktop's package installer gets the file.
    if (!findProgram("pkexec").isEmpty())
        return {"pkexec", {"apt-get", "install", "-y", "--reinstall", installerPath}};
    return {"xdg-open", {installerPath}};
}

} // namespace tachyra::installation
