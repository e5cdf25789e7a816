#pragma once

#include <optional>

namespace tachyra {

class MainWindow;

// The one main window, set once by main after it created the window. The tray icon and the
// shared error box reach the window through it.
extern std::optional<MainWindow*> theMainWindow;

} // namespace tachyra
