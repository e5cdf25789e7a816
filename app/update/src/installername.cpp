#include "installation.h"

#include <QDebug>
#include <QDir>
#include <QFile>

namespace tachyra::installation {

QString installerFileName(QRandomGenerator& random)
{
    static constexpr char kAlphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QString name = QStringLiteral("Tachyra_Installer_");
    for (int i = 0; i < 16; ++i)
        name += QLatin1Char(kAlphabet[random.bounded(62)]);
    return name + installerSuffix();
}

void removeOldInstallers(const QString& folder)
{
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({"Tachyra_Installer_*" + installerSuffix(), ".Tachyra_Installer_*.part"},
                      QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : names) {
        qCritical().noquote() << "Removing old installer " + dir.filePath(name);
        QFile::remove(dir.filePath(name));
    }
}

} // namespace tachyra::installation
