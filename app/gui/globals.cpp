#include "globals.h"

std::optional<MainWindow*> theMainWindow;
