#include "openfolder.h"

#include "processrunner.h"

#include <QDesktopServices>
#include <QUrl>
#include <QtDebug>

namespace tachyra {

void openFolderInFileManager(const QString& path)
{
    // The desktop's handler for directory URLs is its file manager.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        return;
    }
    // Platform plugins without desktop services (offscreen, some Wayland set-ups) refuse; the
    // freedesktop opener still reaches the user's file manager then.
    if (!ProcessRunner::startDetached("xdg-open", {QUrl::fromLocalFile(path).toString()})) {
        qWarning() << "Could not open folder in the file manager:" << path;
    }
}

} // namespace tachyra
