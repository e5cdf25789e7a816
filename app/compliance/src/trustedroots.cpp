#include "trustedroots.h"

#include <ddd/document.h>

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
        if (info.size() > kMaxRootFileSize) {
            qWarning().noquote() << "Extra root" << info.absoluteFilePath() << "skipped: it has"
                                 << info.size() << "bytes, more than any root";
            continue;
        }
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << "Extra root" << info.absoluteFilePath()
                                 << "skipped:" << file.errorString();
            continue;
        }
        const QByteArray key = file.read(kMaxRootFileSize + 1);
        const std::string problem =
            ddd::rootProblem(std::span(reinterpret_cast<const unsigned char*>(key.constData()),
                                       static_cast<std::size_t>(key.size())));
        if (!problem.empty()) {
            qWarning().noquote() << "Extra root" << info.absoluteFilePath() << "skipped: it is"
                                 << QString::fromStdString(problem);
            continue;
        }
        roots.emplace_back(key.begin(), key.end());
    }
    return roots;
}

} // namespace tachyra
