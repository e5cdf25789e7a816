#include "urlopener.h"

#include <QDesktopServices>

namespace tachyra {

namespace {

UrlOpener& replacement()
{
    static UrlOpener opener;
    return opener;
}

} // namespace

UrlOpener urlOpener()
{
    if (replacement())
        return replacement();
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

ScopedUrlOpener::ScopedUrlOpener(UrlOpener opener) : m_previous(std::move(replacement()))
{
    replacement() = std::move(opener);
}

ScopedUrlOpener::~ScopedUrlOpener()
{
    replacement() = std::move(m_previous);
}

} // namespace tachyra
