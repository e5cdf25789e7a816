#include "dddhttp/requestheaders.h"

#include <QHttpServerRequest>

namespace dddhttp {

QByteArray firstHeader(const QHttpServerRequest& request, QByteArrayView name)
{
    // Qt 6.4: headers() is a list of pairs (QHttpHeaders arrives in 6.7).
    const auto headers = request.headers();
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value.isNull() ? QByteArray("") : value;
    }
    return {};
}

QByteArray bearerCredential(QByteArrayView authorization)
{
    const QByteArrayView trimmed = authorization.trimmed();
    constexpr QByteArrayView scheme("bearer ");
    if (trimmed.size() <= scheme.size() ||
        trimmed.first(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
        return {};
    const QByteArrayView credential = trimmed.sliced(scheme.size()).trimmed();
    return credential.isEmpty() ? QByteArray() : credential.toByteArray();
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    // volatile keeps the compiler from turning the loop into an early-exit comparison.
    volatile unsigned char result = difference;
    return result == 0;
}

QByteArray mediaType(QByteArrayView contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArrayView type = semicolon < 0 ? contentType : contentType.first(semicolon);
    return type.trimmed().toByteArray().toLower();
}

} // namespace dddhttp
