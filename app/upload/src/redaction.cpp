#include "redaction.h"

#include "appsettings.h"
#include "uploadurl.h"

#include <QRegularExpression>

#include <exception>

namespace tachyra {

QString redactPassword(QString text, const QString& password)
{
    if (!password.isEmpty()) {
        // The raw form first: an unencoded password may itself contain "@" or ":" and would
        // otherwise confuse the URL pattern below.
        text.replace(password, kRedacted);
        try {
            const QString escaped = urlEscape(password);
            if (escaped != password) {
                // Some tools print the hex digits in lower case.
                text.replace(escaped, kRedacted, Qt::CaseInsensitive);
            }
        } catch (const std::exception&) {
            // Without libcurl the structural patterns below still apply.
        }
    }
    static const QRegularExpression kPassLine(QStringLiteral("\\bPASS [^\\r\\n]*"));
    text.replace(kPassLine, QStringLiteral("PASS ") + kRedacted);
    static const QRegularExpression kUrlUserInfo(
        QStringLiteral("(\\b[A-Za-z][A-Za-z0-9+.-]*://[^/\\s:@]*:)[^/\\s@]*@"));
    text.replace(kUrlUserInfo, QStringLiteral("\\1") + kRedacted + "@");
    return text;
}

QString redactUploadPassword(const QString& text)
{
    return redactPassword(text, settingValue(settingskeys::kUploadPass).toString());
}

} // namespace tachyra
