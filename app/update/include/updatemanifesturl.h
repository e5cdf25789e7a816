#pragma once

#include <QUrl>

#include <optional>

namespace tachyra {

// The manifest URL this build was configured with (CMake cache UPDATE_MANIFEST_URL); empty
// when the build has none, and then the program neither checks for nor offers updates.
QUrl updateManifestUrl();

// Tests point the check at their own server; std::nullopt restores the build's URL.
void overrideUpdateManifestUrl(std::optional<QUrl> url);

} // namespace tachyra
