#include "uploadurl.h"

#include "appsettings.h"
#include "clock.h"
#include "serveraddress.h"

#include <curl/curl.h>

#include <stdexcept>

namespace tachyra {

QString urlEscape(const QString& text)
{
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        throw std::runtime_error("Failed to init curl!");
    }
    const QByteArray utf8 = text.toUtf8();
    char* escaped = curl_easy_escape(handle, utf8.constData(), static_cast<int>(utf8.size()));
    if (escaped == nullptr) {
        curl_easy_cleanup(handle);
        throw std::runtime_error("Failed to init curl!");
    }
    const QString result = QString::fromLatin1(escaped);
    curl_free(escaped);
    curl_easy_cleanup(handle);
    return result;
}

QString yearDirectoryName(const QDate& date)
{
    return QString("Fahrerdaten_%1").arg(date.year(), 4, 10, QChar('0'));
}

InvalidServerAddress::InvalidServerAddress(const QString& server)
    : std::runtime_error(("The server address \"" + server +
                          "\" is no host name, IPv4 or bracketed IPv6 address with an optional "
                          "port; fix it in the settings")
                             .toStdString())
{}

QString composeServerUrl(const QString& user, const QString& password, const QString& server)
{
    const auto address = parseServerAddress(server);
    if (!address) {
        throw InvalidServerAddress(server);
    }
    return "ftp://" + urlEscape(user) + ":" + urlEscape(password) + "@" + address->urlAuthority();
}

QString composeUploadUrl(const QString& user, const QString& password, const QString& server,
                         const QString& yearDirectory, const QString& fileName)
{
    QString url = composeServerUrl(user, password, server) + "/";
    if (!yearDirectory.isEmpty()) {
        url += urlEscape(yearDirectory) + "/";
    }
    return url + urlEscape(fileName);
}

QString buildUploadUrl(const QString& fileName, bool withYearDirectory)
{

    const QString yearDirectory =
        withYearDirectory ? yearDirectoryName(Clock::now().date()) : QString();
    return composeUploadUrl(settingValue(settingskeys::kUploadUser).toString(),
                            settingValue(settingskeys::kUploadPass).toString(),
                            settingValue(settingskeys::kUploadAddr).toString(), yearDirectory,
                            fileName);
}

} // namespace tachyra
