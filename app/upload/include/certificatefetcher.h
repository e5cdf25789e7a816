#pragma once

#include "processrunner.h"

#include <QObject>
#include <QString>

namespace tachyra {

// Runs openssl and curl for one server and reports each outcome as a signal before the call
// that started the program returns. Used on the thread that created it.
class CertificateFetcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CertificateFetcher)

public:
    // What the worker does about a failed send depends on this, never on the message's text.
    enum class Failure
    {
        Other,               // reported as it is
        CertificateRejected, // the server's certificate is not the pinned one (curl exit 60)
        UrlRefused,          // curl refused the URL built from the file's name (exit 3)
        DirectoryDenied,     // the server refused to change into the directory (exit 9)
    };
    Q_ENUM(Failure)

    explicit CertificateFetcher(const QString& server, QObject* parent = nullptr);

    // openssl s_client with explicit TLS on port 21: certificateFetched or errorOccurred.
    void fetchFTPSCertificate();
    // One curl upload, pinned to certificateFile when useCertificate is set, plain FTP
    // otherwise: uploadSuccessful or errorOccurred. curl creates a missing directory of the URL;
    // when it had to, directoryCreated comes before uploadSuccessful.
    void proceedWithFTPSConnection(const QString& url, const QString& localFile,
                                   const QString& certificateFile, bool useCertificate);
    // Logs in with curl (no TLS options); emits connectionStatus with the result as well.
    bool testConnection(const QString& user, const QString& password);

signals:
    void certificateFetched(const QString& certificateInfo);
    void errorOccurred(const QString& error, CertificateFetcher::Failure failure);
    // Always with exit code 0: a send counts only when curl ended without an error.
    void uploadSuccessful(int exitCode);
    // curl found the URL's directory missing, sent MKD, and the upload went through: the
    // directory exists now (made by this send or, at the same moment, by a parallel one).
    void directoryCreated();
    void connectionStatus(const bool& status);

private:
    void reportFetch();

    QString m_server;
    // The last openssl run; the slots above read it.
    ProcessRunner::Outcome m_fetch;
};

// How a failed send is to be handled (see CertificateFetcher::Failure), from curl's exit code
// alone: its output carries the server's replies, which must not steer the worker.
CertificateFetcher::Failure curlFailureKind(const ProcessRunner::Outcome& outcome);

// Whether curl's verbose output shows that curl itself sent MKD: a line curl writes ("> "),
// never a reply line of the server ("< ").
bool curlSentMakeDirectory(const QByteArray& curlVerboseOutput);

// The PEM blocks in openssl's output, each line ending in "\n"; empty when there is none.
QString extractCertificates(const QString& opensslOutput);

// "trusted_certificate.pem" in the writable per-application data location.
QString trustedCertificatePath();

// Writes the pinned certificate, creating its directory when missing. The file is replaced in
// one step so a worker never reads a half-written anchor while another one saves it.
void saveTrustedCertificate(const QString& certificate);

} // namespace tachyra
