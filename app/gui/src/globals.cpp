#include "globals.h"

namespace tachyra {

std::optional<MainWindow*> theMainWindow;

} // namespace tachyra
