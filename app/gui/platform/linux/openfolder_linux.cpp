#include "openfolder.h"

#include <QDesktopServices>
#include <QUrl>
#include <QtDebug>

void openFolderInFileManager(const QString& path)
{
    // The desktop's handler for directory URLs is its file manager (xdg-open underneath).
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        qWarning() << "Could not open folder in the file manager:" << path;
    }
}
