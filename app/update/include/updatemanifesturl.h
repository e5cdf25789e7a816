#pragma once

#include <QUrl>

namespace tachyra {

// The manifest URL this build was configured with (CMake cache UPDATE_MANIFEST_URL); empty
// when the build has none, and then the program neither checks for nor offers updates.
QUrl updateManifestUrl();

} // namespace tachyra
