#pragma once

#include <QString>

#include <optional>

namespace tachyra {

// The FTP server as the user typed it: "host", "host:port", "[IPv6]" or "[IPv6]:port"; a
// name may end in a dot. Surrounding white space is ignored.
struct ServerAddress
{
    QString host; // the name or address, an IPv6 address without its brackets
    bool ipv6 = false;
    std::optional<int> port; // absent: the FTP default

    // The host for a URL, percent-encoded where a name needs it, brackets around IPv6, and
    // ":port" when one was given.
    QString urlAuthority() const;
    // "host:port" for a plain TCP connect (openssl), with port 21 when none was given.
    QString connectTarget() const;
};

// Empty when the text is no address of the forms above (also for an empty text, an IPv6
// address without brackets, a port outside 1..65535, or characters a host name cannot hold).
std::optional<ServerAddress> parseServerAddress(const QString& text);

// For the user, in German: the address cannot be used, and what an address looks like.
QString invalidServerAddressUserText(const QString& text);

} // namespace tachyra
