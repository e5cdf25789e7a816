// Parses a manifest file as the program does and checks it against the package it names:
// manifestcheck MANIFEST PACKAGE. Exit 0 when it parses, names this version and the digest
// matches the package's bytes.
#include "update.h"

#include <QCryptographicHash>
#include <QFile>

#include <cstdio>
#include <exception>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: manifestcheck MANIFEST PACKAGE\n");
        return 2;
    }
    QFile manifestFile(QString::fromLocal8Bit(argv[1]));
    QFile package(QString::fromLocal8Bit(argv[2]));
    if (!manifestFile.open(QIODevice::ReadOnly) || !package.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the manifest or the package\n");
        return 1;
    }
    try {
        const tachyra::Update update(manifestFile.readAll());
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&package);
        const QByteArray digest = hash.result().toHex();
        std::printf("version %s, digest %s, package %s\n", update.version.constData(),
                    update.sha256.constData(), digest.constData());
        if (update.version != "4.19" || update.isUpdateNewer() || update.sha256 != digest ||
            update.url.scheme() != "https") {
            std::fprintf(stderr, "the manifest does not describe the package\n");
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
