#pragma once

namespace tachyra {

// The program's version as shown to the user and compared by the update check.
inline constexpr const char* kTachyraVersion = "4.19";

} // namespace tachyra
