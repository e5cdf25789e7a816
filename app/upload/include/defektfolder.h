#pragma once

#include <QString>

namespace tachyra {

// When folder holds nothing but its "defekt" subdirectory and that one holds files, their
// count; 0 otherwise. Everything else in the folder has been uploaded, so what is left there
// is what the user has to look at.
int defektCountIfOnlyDefektLeft(const QString& folder);

// folder + "/defekt", absolute.
QString defektPath(const QString& folder);

} // namespace tachyra
