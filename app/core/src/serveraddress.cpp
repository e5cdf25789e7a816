/*
 * Parses a server address typed by the user into host, optional port and an IPv6 flag, and renders
 * it for URLs or for connecting. parseServerAddress accepts either "[ipv6]" with an optional
 * ":port", or a host name or IPv4 address with at most one colon; the helpers check each part. A
 * rejected address yields nullopt, and invalidServerAddressUserText supplies the message shown for
 * it.
 */
#include "serveraddress.h"

#include <QHostAddress>
#include <QUrl>

namespace tachyra {

namespace {

// The port connectTarget uses when the address named none.
constexpr int kFtpPort = 21;

// Letters (also beyond ASCII, for international names), digits, "-" and "_" in dot-separated
// labels, none of them empty; one trailing dot marks the name as absolute.
bool isHostName(const QString& name)
{
    // With the trailing dot, 254 characters leave 253 for the name itself.
    if (name.isEmpty() || name.size() > 254) {
        return false;
    }
    const QString body = name.endsWith(u'.') ? name.chopped(1) : name;
    if (body.isEmpty()) {
        return false;
    }
    // Splitting gives an empty label for "a..b" or a leading dot, and such a name is rejected.
    for (const QString& label : body.split(u'.')) {
        if (label.isEmpty() || label.size() > 63) {
            return false;
        }
        for (const QChar c : label) {
            const bool asciiAllowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                                      (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
            // ASCII is limited to the listed characters, while non-ASCII must be a letter or
            // digit, so "bücher.de" passes and "a b" or "a!b" fail.
            if (!asciiAllowed && (c.unicode() < 0x80 || !c.isLetterOrNumber())) {
                return false;
            }
        }
    }
    return true;
}

// Digits only, 1..65535.
std::optional<int> parsePort(const QString& text)
{
    // Capping at five digits before toInt rules out overflow; "00021" still passes as 21, while
    // "0" and "65536" fail the range check.
    if (text.isEmpty() || text.size() > 5) {
        return std::nullopt;
    }
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
    }
    const int port = text.toInt();
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

bool isIpv6Address(const QString& text)
{
    // Zone ids ("%eth0") are left out: they would need their own encoding in the URL.
    if (text.isEmpty() || text.contains(u'%')) {
        return false;
    }
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

} // namespace

QString ServerAddress::urlAuthority() const
{
    // Non-IPv6 hosts are percent-encoded for use inside a URL, and the port is appended only when
    // one was given.
    const QString hostPart =
        ipv6 ? "[" + host + "]" : QString::fromLatin1(QUrl::toPercentEncoding(host));
    return port ? hostPart + ":" + QString::number(*port) : hostPart;
}

QString ServerAddress::connectTarget() const
{
    const QString hostPart = ipv6 ? "[" + host + "]" : host;
    // Example: host "2001:db8::1" with no port gives "[2001:db8::1]:21".
    return hostPart + ":" + QString::number(port.value_or(kFtpPort));
}

std::optional<ServerAddress> parseServerAddress(const QString& text)
{
    const QString trimmed = text.trimmed();
    ServerAddress address;
    QString portText;
    bool hasPort = false;
    // "[2001:db8::1]:2121" gives host "2001:db8::1" and port text "2121"; anything after "]" other
    // than ":" rejects the address.
    if (trimmed.startsWith(u'[')) {
        const qsizetype close = trimmed.indexOf(u']');
        if (close < 0) {
            return std::nullopt;
        }
        address.host = trimmed.mid(1, close - 1);
        address.ipv6 = true;
        const QString rest = trimmed.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':')) {
                return std::nullopt;
            }
            hasPort = true;
            portText = rest.mid(1);
        }
        if (!isIpv6Address(address.host)) {
            return std::nullopt;
        }
    } else {
        // "host:" sets hasPort with empty port text, which parsePort then rejects.
        const qsizetype colon = trimmed.indexOf(u':');
        if (colon >= 0) {
            // A second colon is an IPv6 address without brackets: its port cannot be told apart.
            if (trimmed.indexOf(u':', colon + 1) >= 0) {
                return std::nullopt;
            }
            hasPort = true;
            portText = trimmed.mid(colon + 1);
        }
        address.host = colon >= 0 ? trimmed.left(colon) : trimmed;
        if (!isHostName(address.host)) {
            return std::nullopt;
        }
    }
    if (hasPort) {
        address.port = parsePort(portText);
        if (!address.port) {
            return std::nullopt;
        }
    }
    return address;
}

QString invalidServerAddressUserText(const QString& text)
{
    // The input is trimmed, so the message shows what was actually parsed.
    return QString("Die Serveradresse „%1“ ist ungültig.\nErlaubt sind ein Servername oder eine "
                   "IPv4-Adresse, eine IPv6-Adresse in eckigen Klammern, jeweils wahlweise mit "
                   "Port (1 bis 65535), z. B. ftp.firma.de:2121 oder [2001:db8::1]:21.")
        .arg(text.trimmed());
}

} // namespace tachyra
