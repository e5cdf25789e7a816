#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QHttpServerRequest;

namespace dddhttp {

// The value of the first header of that name (compared without regard to case), or a null
// QByteArray. Qt 6.4 hands the headers over as a list of pairs; there is no QHttpHeaders yet.
QByteArray firstHeader(const QHttpServerRequest& request, QByteArrayView name);

// The credential of an "Authorization: Bearer <credential>" value (scheme without regard to
// case, blanks around it dropped), or a null QByteArray for any other value.
QByteArray bearerCredential(QByteArrayView authorization);

// Equal length and bytes, in a time that depends only on the lengths, so that a wrong key or
// token reveals nothing of its right prefix through the answer's timing.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

// The media type of a Content-Type value: parameters dropped, blanks trimmed, lower case.
QByteArray mediaType(QByteArrayView contentType);

} // namespace dddhttp
