#include "openfolder.h"

#include "processrunner.h"

namespace tachyra {

void openFolderInFileManager(const QString& path)
{
    ProcessRunner::run(
        {"osascript", {"-e tell application \"Finder\" to open POSIX file \"" + path + "\""}, {}});
}

} // namespace tachyra
