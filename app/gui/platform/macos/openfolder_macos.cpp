#include "openfolder.h"

#include <QProcess>

void openFolderInFileManager(const QString& path)
{
    QProcess::execute("osascript",
                      {"-e tell application \"Finder\" to open POSIX file \"" + path + "\""});
}
