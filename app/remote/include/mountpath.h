#pragma once

#include <QString>

#include <optional>

namespace tachyra::remote {

// The volume path in the output of "hdiutil attach": the first "/Volumes/..." up to the end of
// its line (trailing blanks dropped); nothing when the output names no such path.
std::optional<QString> mountPathIn(const QString& hdiutilOutput);

} // namespace tachyra::remote
