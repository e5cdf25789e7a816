#include "mountpath.h"

#include <QRegularExpression>

namespace tachyra::remote {

std::optional<QString> mountPathIn(const QString& hdiutilOutput)
{
    static const QRegularExpression volume(QStringLiteral("\\/Volumes\\/[^\\n]+"));
    const QRegularExpressionMatch match = volume.match(hdiutilOutput);
    if (!match.hasMatch())
        return std::nullopt;
    // A line end of "\r\n" or padding after the name is no part of the path.
    QString path = match.captured(0);
    while (!path.isEmpty() && path.back().isSpace())
        path.chop(1);
    if (path == "/Volumes/")
        return std::nullopt;
    return path;
}

} // namespace tachyra::remote
