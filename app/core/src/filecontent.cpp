#include "filecontent.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace tachyra {

std::optional<QByteArray> fileSha256(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return std::nullopt;
    }
    return hash.result();
}

bool sameFileContent(const QString& a, const QString& b)
{
    if (QFileInfo(a).size() != QFileInfo(b).size()) {
        return false;
    }
    const auto digestA = fileSha256(a);
    return digestA && digestA == fileSha256(b);
}

} // namespace tachyra
