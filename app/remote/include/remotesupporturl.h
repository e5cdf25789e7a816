#pragma once

#include <QUrl>

#include <optional>

namespace tachyra::remote {

// Where the support tool is downloaded from (CMake cache REMOTE_SUPPORT_URL).
QUrl remoteSupportUrl();

// Tests point the download at their own server; std::nullopt restores the build's URL.
void overrideRemoteSupportUrl(std::optional<QUrl> url);

} // namespace tachyra::remote
