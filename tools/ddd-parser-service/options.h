#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The service's command line, read and checked before anything listens.
struct ServiceOptions
{
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 8443;
    QByteArray apiKey;
    QSslConfiguration tls;
    std::vector<std::vector<unsigned char>> extraRoots;
};

struct ParsedOptions
{
    std::optional<ServiceOptions> options; // empty: exit with exitCode after printing message
    int exitCode = 0;
    QString message;
};

inline constexpr int kExitUsage = 2;

// Reads --cert, --key, --api-key-file, --listen, --port and --root (repeatable). Every file is
// read here, so a wrong path or content stops the start with a message naming it.
ParsedOptions parseOptions(const QStringList& arguments);

// The content of a key file: 128 lower-case ASCII letters, optionally followed by one line end.
std::optional<QByteArray> apiKeyFromFile(const QByteArray& content);

extern const char* const kUsageText;
