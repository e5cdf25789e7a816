#pragma once

#include <QString>

namespace tachyra {

// Shows a folder in the desktop's file manager. One implementation per system lives in
// platform/<os>/; the result is not reported, the user sees the folder or nothing.
void openFolderInFileManager(const QString& path);

} // namespace tachyra
