#include "uploadmessages.h"

#include <QCoreApplication>

namespace tachyra {

QString userMessageForUploadError(const QString& message)
{
    if (message.contains("No route to host")) {
        return QCoreApplication::translate(
            "MainWindow", "Keine Verbindung zum Server. \nPrüfen sie Ihre Internetverbindung.");
    }
    // The reply text differs between servers; curl's own exit line (67: login denied) does not.
    if (message.contains("530 Login incorrect") || message.contains("curl: (67)")) {
        return QCoreApplication::translate(
            "MainWindow", "Ihre FTP Zugangsdaten sind falsch, bitte prüfen Sie ihre FTP "
                          "Zugangsdaten im Fenster Einstellungen.");
    }
    return message;
}

} // namespace tachyra
