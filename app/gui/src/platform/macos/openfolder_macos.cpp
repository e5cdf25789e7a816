#include "openfolder.h"

#include <QProcess>

namespace tachyra {

void openFolderInFileManager(const QString& path)
{
    QProcess::execute("osascript",
                      {"-e tell application \"Finder\" to open POSIX file \"" + path + "\""});
}

} // namespace tachyra
