#include "certificatefetcher.h"

#include "redaction.h"
#include "serveraddress.h"
#include "uploadurl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QtDebug>

#include <exception>

namespace tachyra {

namespace {

// The password travels inside the URL; recover it so every reported text can hide it.
QString passwordOfUrl(const QString& url)
{
    return QUrl(url, QUrl::StrictMode).password(QUrl::FullyDecoded);
}

// A value inside double quotes of curl's configuration syntax.
QString curlConfigQuoted(const QString& value)
{
    QString out;
    for (const QChar c : value) {
        if (c == u'\\' || c == u'"') {
            out += u'\\';
            out += c;
        } else if (c == u'\n') {
            out += "\\n";
        } else if (c == u'\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return '"' + out + '"';
}

// The login moves out of the URL into curl's configuration on standard input ("-K -"): on the
// command line every local user could read it in the process list.
struct CurlLogin
{
    QString url;      // without user information
    QByteArray input; // the configuration for "-K -", empty without a login
};

CurlLogin separateLogin(const QString& url)
{
    const qsizetype start = url.indexOf("://");
    if (start < 0) {
        return {url, {}};
    }
    const qsizetype hostStart = start + 3;
    const qsizetype at = url.indexOf(u'@', hostStart);
    const qsizetype slash = url.indexOf(u'/', hostStart);
    if (at < 0 || (slash >= 0 && slash < at)) {
        return {url, {}};
    }
    const QString userInfo = url.mid(hostStart, at - hostStart);
    const qsizetype colon = userInfo.indexOf(u':');
    const QString user = QUrl::fromPercentEncoding(userInfo.left(colon).toUtf8());
    const QString password =
        colon < 0 ? QString() : QUrl::fromPercentEncoding(userInfo.mid(colon + 1).toUtf8());
    return {url.left(hostStart) + url.mid(at + 1),
            ("user = " + curlConfigQuoted(user + ":" + password) + "\n").toUtf8()};
}

ProcessRunner::Request curlRequest(QStringList arguments, const QString& url)
{
    const CurlLogin login = separateLogin(url);
    ProcessRunner::Request request;
    request.program = "curl";
    if (!login.input.isEmpty()) {
        arguments << "-K"
                  << "-";
    }
    request.arguments = arguments << login.url;
    request.input = login.input;
    return request;
}

} // namespace

CertificateFetcher::CertificateFetcher(const QString& server, QObject* parent)
    : QObject(parent), m_server(server)
{}

void CertificateFetcher::fetchFTPSCertificate()
{
    const auto address = parseServerAddress(m_server);
    if (!address) {
        emit errorOccurred(QString::fromUtf8(InvalidServerAddress(m_server).what()),
                           Failure::Other);
        return;
    }
    ProcessRunner::Request request;
    request.program = "openssl";
    request.arguments =
        QStringList{"s_client", "-connect", address->connectTarget(), "-starttls", "ftp"};
    // s_client ends right after the handshake once it reads "Q".
    request.input = "Q\n";
    m_fetch = ProcessRunner::run(request);
    reportFetch();
}

void CertificateFetcher::reportFetch()
{
    if (m_fetch.status != ProcessRunner::Outcome::Status::Finished) {
        emit errorOccurred(m_fetch.errorText, Failure::Other);
        return;
    }
    const QString output =
        QString::fromUtf8(m_fetch.standardOutput) + QString::fromUtf8(m_fetch.standardError);
    const QString certificate = extractCertificates(output);
    if (certificate.isEmpty()) {
        emit errorOccurred("Failed to fetch the certificate.", Failure::Other);
        return;
    }
    emit certificateFetched(certificate);
}

void CertificateFetcher::proceedWithFTPSConnection(const QString& url, const QString& localFile,
                                                   const QString& certificateFile,
                                                   bool useCertificate)
{
    if (!QFile::exists(certificateFile)) {
        emit errorOccurred("CA file " + certificateFile + " does not exist", Failure::Other);
        return;
    }
    QStringList arguments{"-v", "--show-error", "--no-progress-meter"};
    if (useCertificate) {
        arguments << "--ssl-reqd"
                  << "--cacert" << certificateFile;
    }
    // A missing year directory is made (every server on the first upload of a year); a server
    // that refuses MKD still ends in exit 9 and the worker's retry into the login directory.
    arguments << "--ftp-create-dirs"
              << "-T" << localFile;

    const ProcessRunner::Outcome outcome = ProcessRunner::run(curlRequest(arguments, url));
    if (outcome.finishedWith(0)) {
        if (curlSentMakeDirectory(outcome.standardError)) {
            emit directoryCreated();
        }
        emit uploadSuccessful(0);
        return;
    }
    if (outcome.finishedWith(60)) {
        emit errorOccurred("Failed to connect using the provided certificate.",
                           Failure::CertificateRejected);
        return;
    }
    const QString text = outcome.status == ProcessRunner::Outcome::Status::Finished
                             ? QString::fromUtf8(outcome.standardError)
                             : outcome.errorText + "\n" + QString::fromUtf8(outcome.standardError);
    const QString reported = redactPassword(text, passwordOfUrl(url));
    emit errorOccurred(reported, curlFailureKind(outcome));
}

bool CertificateFetcher::testConnection(const QString& user, const QString& password)
{
    // Encoded like the upload URL: typed as they are, an "@", "/" or ":" in the password would
    // make curl refuse the URL, or even send the login to another host.
    QString url;
    try {
        url = composeServerUrl(user, password, m_server);
    } catch (const std::exception& error) {
        emit connectionStatus(false);
        qInfo().noquote() << "Connection failed to connect:\n " + QString::fromUtf8(error.what());
        return false;
    }
    const ProcessRunner::Outcome outcome = ProcessRunner::run(
        curlRequest({"-v", "--show-error", "--no-progress-meter", "--head"}, url));
    if (outcome.finishedWith(0)) {
        emit connectionStatus(true);
        qInfo() << "Connection successfully connected to the FTP server.";
        return true;
    }
    emit connectionStatus(false);
    QString details = QString::fromUtf8(outcome.standardError);
    if (outcome.status != ProcessRunner::Outcome::Status::Finished) {
        details.prepend(outcome.errorText + "\n");
    }
    qInfo().noquote() << "Connection failed to connect:\n " + redactPassword(details, password);
    return false;
}

CertificateFetcher::Failure curlFailureKind(const ProcessRunner::Outcome& outcome)
{
    if (outcome.status != ProcessRunner::Outcome::Status::Finished) {
        return CertificateFetcher::Failure::Other;
    }
    switch (outcome.exitCode) {
    case 3: // CURLE_URL_MALFORMAT, also from curl's globbing of braces and brackets
        return CertificateFetcher::Failure::UrlRefused;
    case 9: // CURLE_REMOTE_ACCESS_DENIED: the server refused the directory
        return CertificateFetcher::Failure::DirectoryDenied;
    case 60: // CURLE_PEER_FAILED_VERIFICATION
        return CertificateFetcher::Failure::CertificateRejected;
    default:
        return CertificateFetcher::Failure::Other;
    }
}

bool curlSentMakeDirectory(const QByteArray& curlVerboseOutput)
{
    for (const QByteArray& line : curlVerboseOutput.split('\n')) {
        if (line.startsWith("> MKD ")) {
            return true;
        }
    }
    return false;
}

QString extractCertificates(const QString& opensslOutput)
{
    QString text = opensslOutput;
    text.replace("\r\n", "\n");
    QString result;
    bool inside = false;
    for (const QString& line : text.split('\n')) {
        const bool taken = inside || line.contains("-----BEGIN CERTIFICATE-----");
        if (taken) {
            result += line + "\n";
        }
        inside = taken && !line.contains("-----END CERTIFICATE-----");
    }
    return result;
}

QString trustedCertificatePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           "/trusted_certificate.pem";
}

void saveTrustedCertificate(const QString& certificate)
{
    const QString path = trustedCertificatePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qCritical() << "Could not open" << path
                    << "to store the server certificate:" << file.errorString();
        return;
    }
    file.write(certificate.toUtf8());
    if (!file.commit()) {
        qCritical() << "Could not store the server certificate in" << path << ":"
                    << file.errorString();
    }
}

} // namespace tachyra
