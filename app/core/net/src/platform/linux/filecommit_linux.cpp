#include "filecommit.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tachyra::net {

bool syncFile(int fd)
{
    return ::fsync(fd) == 0;
}

bool moveIntoPlace(const QString& from, const QString& to, bool replace, QString* error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // renameat2 with RENAME_NOREPLACE checks and moves in one step, so no one can slip a file
    // or a link in between.
    const int moved = replace ? ::rename(source.constData(), target.constData())
                              : ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD,
                                            target.constData(), RENAME_NOREPLACE);
    if (moved != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(to).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

} // namespace tachyra::net
