#pragma once

#include <QUrl>

#include <functional>

namespace tachyra {

// Opens a URL with the desktop's default handler; false when none could be started.
using UrlOpener = std::function<bool(const QUrl&)>;

// The opener every evaluation server uses: QDesktopServices::openUrl (xdg-open on Linux) unless
// replaced. Tests and evaluation-serve replace it for a scope.
UrlOpener urlOpener();

class ScopedUrlOpener final
{
public:
    explicit ScopedUrlOpener(UrlOpener opener);
    ~ScopedUrlOpener();
    ScopedUrlOpener(const ScopedUrlOpener&) = delete;
    ScopedUrlOpener& operator=(const ScopedUrlOpener&) = delete;

private:
    UrlOpener m_previous;
};

} // namespace tachyra
