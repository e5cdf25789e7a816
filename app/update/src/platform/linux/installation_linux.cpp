#include "installation.h"

#include "privatefolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <stdexcept>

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
    const QString error = makePrivateFolder(folder);
    if (!error.isEmpty())
        refuse(folder, error);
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
