#include "defektfolder.h"

#include <QDir>

namespace tachyra {

QString defektPath(const QString& folder)
{
    return QDir(folder).absolutePath() + "/defekt";
}

int defektCountIfOnlyDefektLeft(const QString& folder)
{
    const QDir defekt(defektPath(folder));
    if (!defekt.exists()) {
        return 0;
    }
    // Default listings include "." and "..": three entries mean "defekt" is all that is left.
    if (QDir(folder).entryList().size() != 3) {
        return 0;
    }
    const auto entries = defekt.entryList().size();
    return entries >= 3 ? static_cast<int>(entries - 2) : 0;
}

} // namespace tachyra
