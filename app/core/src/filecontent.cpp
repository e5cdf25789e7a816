#include "filecontent.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <memory>

namespace tachyra {

std::optional<FileStamp> fileStamp(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return FileStamp{static_cast<qint64>(info.st_size),
                     static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                     static_cast<quint64>(info.st_ino), static_cast<quint64>(info.st_dev)};
}

std::optional<QByteArray> fileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return std::nullopt;
    }
    // libcrypto's SHA-256 uses the processor's SHA instructions where it has them; Qt's own is
    // several times slower, and a watched folder may hold thousands of files.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0) {
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), buffer.constData(), static_cast<size_t>(read)) != 1) {
            return std::nullopt;
        }
    }
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()),
                           &length) != 1) {
        return std::nullopt;
    }
    digest.truncate(static_cast<qsizetype>(length));
    return digest;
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
