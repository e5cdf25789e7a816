#include "installation.h"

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

} // namespace tachyra::installation
