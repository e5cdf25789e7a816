#pragma once

#include <exception>

class QMessageBox;

namespace tachyra {

// Shows the exception's text in the one shared, non-modal "Schwerwiegender Fehler!" box.
// Nothing is shown while the main window is hidden in the tray.
void showFatalErrorBox(const std::exception& error);

// The shared box, or nullptr before its first use.
QMessageBox* fatalErrorBox();

} // namespace tachyra
