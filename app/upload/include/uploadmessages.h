#pragma once

#include <QString>

namespace tachyra {

// The German text the user sees for a worker's error message: known server replies become a
// hint what to check, anything else is shown unchanged.
QString userMessageForUploadError(const QString& message);

} // namespace tachyra
