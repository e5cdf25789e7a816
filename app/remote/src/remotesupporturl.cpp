#include "remotesupporturl.h"

namespace tachyra::remote {

namespace {

std::optional<QUrl>& overridden()
{
    static std::optional<QUrl> url;
    return url;
}

} // namespace

QUrl remoteSupportUrl()
{
    if (overridden())
        return *overridden();
    return QUrl(QStringLiteral(TACHYRA_REMOTE_SUPPORT_URL));
}

void overrideRemoteSupportUrl(std::optional<QUrl> url)
{
    overridden() = std::move(url);
}

} // namespace tachyra::remote
