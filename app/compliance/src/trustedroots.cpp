#include "trustedroots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tachyra {

std::vector<std::vector<unsigned char>> loadExtraRoots(const QString& folder)
{
    std::vector<std::vector<unsigned char>> roots;
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists()) {
        return roots;
    }
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files, QDir::Name)) {
        if (info.size() != kRootKeySize) {
            qWarning().noquote() << "Extra root" << info.absoluteFilePath() << "skipped: it has"
                                 << info.size() << "bytes, a root key has" << kRootKeySize;
            continue;
        }
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << "Extra root" << info.absoluteFilePath()
                                 << "skipped:" << file.errorString();
            continue;
        }
        const QByteArray key = file.read(kRootKeySize + 1);
        if (key.size() != kRootKeySize) {
            qWarning().noquote() << "Extra root" << info.absoluteFilePath()
                                 << "skipped: it changed while read";
            continue;
        }
        roots.emplace_back(key.begin(), key.end());
    }
    return roots;
}

} // namespace tachyra
