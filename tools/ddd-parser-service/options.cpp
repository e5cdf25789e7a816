#include "options.h"

#include <ddd/document.h>

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

const char* const kUsageText =
    "usage: ddd-parser-service --cert FILE --key FILE --api-key-file FILE\n"
    "                          [--listen ADDRESS] [--port PORT] [--root KEYFILE]...\n"
    "Decodes driver-card download files (DDD) posted to /json into JSON, over HTTPS.\n"
    "  --cert FILE          TLS certificate chain (PEM), the server's certificate first\n"
    "  --key FILE           its private key (PEM, unencrypted)\n"
    "  --api-key-file FILE  file holding the API key: 128 lower-case ASCII letters\n"
    "  --listen ADDRESS     address to listen on (default 127.0.0.1)\n"
    "  --port PORT          port to listen on (default 8443; 0: any free port)\n"
    "  --root KEYFILE       trust this root besides the European root (repeatable): a\n"
    "                       144-byte first-generation root public key, or a second-generation\n"
    "                       root certificate (CV certificate, DER)\n"
    "  --help               show this text\n"
    "The first line on standard output names the address it listens on.\n"
    "Exit status: 0 stopped by a signal, 1 could not listen, 2 wrong usage or unreadable file.\n";

namespace {

constexpr qint64 kMaxSmallFile = 1024 * 1024;

std::optional<QByteArray> readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray content = file.read(kMaxSmallFile + 1);
    if (content.size() > kMaxSmallFile || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return content;
}

ParsedOptions failure(const QString& message)
{
    return {std::nullopt, kExitUsage, "ddd-parser-service: " + message + "\n" + kUsageText};
}

} // namespace

std::optional<QByteArray> apiKeyFromFile(const QByteArray& content)
{
    QByteArray key = content;
    if (key.endsWith('\n'))
        key.chop(1);
    if (key.endsWith('\r'))
        key.chop(1);
    if (key.size() != 128)
        return std::nullopt;
    for (const char c : key) {
        if (c < 'a' || c > 'z')
            return std::nullopt;
    }
    return key;
}

ParsedOptions parseOptions(const QStringList& arguments)
{
    ServiceOptions options;
    QString certPath, keyPath, apiKeyPath;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == "--help" || argument == "-h")
            return {std::nullopt, 0, kUsageText};
        const bool takesValue = argument == "--cert" || argument == "--key" ||
                                argument == "--api-key-file" || argument == "--listen" ||
                                argument == "--port" || argument == "--root";
        if (!takesValue)
            return failure("unknown argument " + argument);
        if (i + 1 >= arguments.size())
            return failure(argument + " needs a value");
        const QString value = arguments[++i];
        if (argument == "--cert") {
            certPath = value;
        } else if (argument == "--key") {
            keyPath = value;
        } else if (argument == "--api-key-file") {
            apiKeyPath = value;
        } else if (argument == "--listen") {
            if (!options.address.setAddress(value))
                return failure("not an IP address: " + value);
        } else if (argument == "--port") {
            bool ok = false;
            const uint port = value.toUInt(&ok);
            if (!ok || port > 65535)
                return failure("not a port: " + value);
            options.port = static_cast<quint16>(port);
        } else {
            const auto root = readSmallFile(value);
            if (!root)
                return failure("root key file " + value + " is not readable");
            const std::string problem = ddd::rootProblem(
                std::span(reinterpret_cast<const unsigned char*>(root->constData()),
                          static_cast<std::size_t>(root->size())));
            if (!problem.empty())
                return failure("root key file " + value + " is " + QString::fromStdString(problem));
            options.extraRoots.emplace_back(root->begin(), root->end());
        }
    }
    if (certPath.isEmpty() || keyPath.isEmpty() || apiKeyPath.isEmpty())
        return failure("--cert, --key and --api-key-file are required");

    const auto apiKeyContent = readSmallFile(apiKeyPath);
    if (!apiKeyContent)
        return failure("cannot read the API key file " + apiKeyPath);
    const auto apiKey = apiKeyFromFile(*apiKeyContent);
    if (!apiKey)
        return failure("the API key file " + apiKeyPath +
                       " must hold 128 lower-case ASCII letters");
    options.apiKey = *apiKey;

    const auto certContent = readSmallFile(certPath);
    const QList<QSslCertificate> chain =
        certContent ? QSslCertificate::fromData(*certContent, QSsl::Pem) : QList<QSslCertificate>{};
    if (chain.isEmpty())
        return failure("no PEM certificate in " + certPath);
    const auto keyContent = readSmallFile(keyPath);
    QSslKey privateKey;
    for (const auto algorithm : {QSsl::Rsa, QSsl::Ec}) {
        if (keyContent && privateKey.isNull())
            privateKey = QSslKey(*keyContent, algorithm, QSsl::Pem, QSsl::PrivateKey);
    }
    if (privateKey.isNull())
        return failure("no unencrypted PEM private key (RSA or EC) in " + keyPath);

    options.tls = QSslConfiguration::defaultConfiguration();
    options.tls.setLocalCertificateChain(chain);
    options.tls.setPrivateKey(privateKey);
    options.tls.setProtocol(QSsl::TlsV1_2OrLater);
    options.tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return {options, 0, {}};
}
