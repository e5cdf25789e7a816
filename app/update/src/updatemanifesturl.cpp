#include "updatemanifesturl.h"

namespace tachyra {

namespace {

std::optional<QUrl>& overridden()
{
    static std::optional<QUrl> url;
    return url;
}

} // namespace

QUrl updateManifestUrl()
{
    if (overridden())
        return *overridden();
    return QUrl(QStringLiteral(TACHYRA_UPDATE_MANIFEST_URL));
}

void overrideUpdateManifestUrl(std::optional<QUrl> url)
{
    overridden() = std::move(url);
}

} // namespace tachyra
