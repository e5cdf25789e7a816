#include "privatefolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tachyra {

namespace {

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString makePrivateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return lastError();
    // It may have been there before us: it must be our own folder, not a link to elsewhere.
    struct stat info
    {};
    if (::lstat(path.constData(), &info) != 0)
        return lastError();
    if (!S_ISDIR(info.st_mode))
        return "not a folder";
    if (info.st_uid != ::getuid())
        return "owned by another user";
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return lastError();
    return {};
}

} // namespace tachyra
