#include "updatemanifesturl.h"

namespace tachyra {

QUrl updateManifestUrl()
{
    return QUrl(QStringLiteral(TACHYRA_UPDATE_MANIFEST_URL));
}

} // namespace tachyra
