#pragma once

#include <QString>

namespace tachyra {

// What stands in for the FTP password wherever text may reach a log or the user.
inline constexpr const char* kRedacted = "<redacted>";

// Hides the password in text from curl, openssl or our own messages: the password as typed and
// percent-encoded, curl's "PASS ..." protocol lines and the password part of any URL.
QString redactPassword(QString text, const QString& password);

// redactPassword with the stored FTP password.
QString redactUploadPassword(const QString& text);

} // namespace tachyra
