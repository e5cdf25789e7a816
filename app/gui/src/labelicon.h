#pragma once

#include <QString>

class QLabel;

namespace tachyra {

inline constexpr const char* kIconUnknown = ":/icons/img/png/unknown.png";
inline constexpr const char* kIconOk = ":/icons/img/png/ok.png";
inline constexpr const char* kIconError = ":/icons/img/png/error.png";
// Working, but not as it should: files went to the server unencrypted.
inline constexpr const char* kIconWarning = ":/icons/img/png/warning.png";

// Shows the image at path in the label, scaled to the label's size. An image that cannot be
// loaded is a broken build: that is logged at the fatal level, which ends the program.
void setLabelIcon(QLabel* label, const QString& path);

} // namespace tachyra
