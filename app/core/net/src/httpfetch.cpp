/*
 * Runs one GET reply through a size limit, an inactivity timer and a SHA-256 hash, and keeps the
 * body in memory for a get() or streams it to a temporary file beside the target for a download.
 * The reply's signals drive onReadyRead, onProgress and onReplyFinished, and each of them does
 * nothing once m_result has left Pending. Only finish() sets the result and emits finished(), and
 * it does so once. A download ends in commitFile(): flush and sync, let the caller's accept check
 * the digest, then move the file into place. fail() drops the body and the temporary file and
 * aborts the reply before finishing.
 */
#include "httpfetch.h"

#include "filecommit.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryFile>

namespace tachyra::net {

// The temporary file a download is written to, and what happens to it at the end.
struct HttpFetch::FileSink
{
    QTemporaryFile file; // created exclusively with mode 0600, removed unless committed
    QString targetPath;
    bool replace = true;
    std::function<bool(const QByteArray&)> accept;
};

namespace {

// The HTTP reply reads at most this much ahead of us, so a download holds little in memory.
constexpr qint64 kReadBufferSize = 1024 * 1024;

bool isSuccessStatus(int status)
{
    return status >= 200 && status < 300;
}

} // namespace

HttpFetch::HttpFetch(QNetworkReply* reply, qint64 maxBytes, std::chrono::milliseconds inactivity,
                     QObject* parent)
    : QObject(parent), m_reply(reply), m_url(reply->url()), m_maxBytes(maxBytes),
      m_hash(std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256))
{
    // Reparenting makes the fetch own the reply, so deleting the fetch deletes the reply too.
    m_reply->setParent(this);
    m_reply->setReadBufferSize(kReadBufferSize);
    m_inactivity.setSingleShot(true);
    m_inactivity.setInterval(inactivity);
    connect(&m_inactivity, &QTimer::timeout, this, &HttpFetch::onInactive);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpFetch::onReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &HttpFetch::onProgress);
    // Upload progress only rearms the timer; a slow request body then does not count as silence.
    connect(m_reply, &QNetworkReply::uploadProgress, this, [this] { m_inactivity.start(); });
    connect(m_reply, &QNetworkReply::finished, this, &HttpFetch::onReplyFinished);
    // Started here so that a server that never answers still ends in TimedOut.
    m_inactivity.start();
}

HttpFetch::~HttpFetch()
{
    if (m_reply) {
        // Disconnecting first keeps the abort's signals from calling back into an object that is
        // being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

bool HttpFetch::attachFile(const QString& targetPath, bool replace,
                           std::function<bool(const QByteArray&)> accept)
{
    m_file = std::make_unique<FileSink>();
    const QFileInfo target(targetPath);
    // For a target of /data/x.bin the template is /data/.x.bin.XXXXXX.part: the file is hidden,
    // and it sits in the same folder, as moveIntoPlace requires.
    m_file->file.setFileTemplate(target.absolutePath() + "/." + target.fileName() + ".XXXXXX.part");
    m_file->targetPath = target.absoluteFilePath();
    // Set before open() so that targetPath() reports the path even when creating the file fails.
    m_targetPath = m_file->targetPath;
    m_file->replace = replace;
    m_file->accept = std::move(accept);
    if (!m_file->file.open()) {
        m_errorString = "Cannot create a temporary file beside " + targetPath + ": " +
                        m_file->file.errorString();
        return false;
    }
    return true;
}

void HttpFetch::abort()
{
    // This goes through fail(), so it is ignored once the fetch has ended and otherwise also
    // removes the temporary file.
    fail(Result::Aborted, "Download aborted");
}

void HttpFetch::onReadyRead()
{
    if (m_result != Result::Pending)
        return;
    m_inactivity.start();
    // An error page is no part of the body we want.
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The bytes of an error page are still read off, so the reply's buffer (capped at
    // kReadBufferSize) does not fill up; onReplyFinished later reports the status as HttpError.
    if (status.isValid() && !isSuccessStatus(status.toInt())) {
        m_reply->readAll();
        return;
    }
    consume(m_reply->readAll());
}

void HttpFetch::onProgress(qint64 received, qint64 total)
{
    if (m_result != Result::Pending)
        return;
    m_inactivity.start();
    // total is -1 when the length is unknown and never exceeds the limit; then consume() checks
    // the bytes that actually arrive.
    if (total > m_maxBytes) {
        fail(Result::TooLarge, QStringLiteral("The answer of %1 bytes exceeds the limit of %2")
                                   .arg(total)
                                   .arg(m_maxBytes));
        return;
    }
    emit progress(received, total);
}

bool HttpFetch::consume(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return true;
    // Counting comes before hashing, so the chunk that crosses the limit is neither hashed nor
    // kept: with a limit of 100, 90 received and a chunk of 20, the total of 110 fails.
    m_received += chunk.size();
    if (m_received > m_maxBytes) {
        fail(Result::TooLarge,
             QStringLiteral("The answer exceeds the limit of %1 bytes").arg(m_maxBytes));
        return false;
    }
    m_hash->addData(chunk);
    if (!m_file) {
        m_body.append(chunk);
        return true;
    }
    // A short write counts as a failure, as does an error.
    if (m_file->file.write(chunk) != chunk.size()) {
        fail(Result::FileError,
             "Cannot write " + m_file->file.fileName() + ": " + m_file->file.errorString());
        return false;
    }
    return true;
}

void HttpFetch::onReplyFinished()
{
    if (m_result != Result::Pending)
        return;
    m_inactivity.stop();
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    m_httpStatus = status.isValid() ? status.toInt() : 0;
    m_networkError = m_reply->error();
    // The status is checked before the network error, so a non-2xx answer is reported as HttpError
    // with its code even when Qt also sets an error for it.
    if (m_httpStatus != 0 && !isSuccessStatus(m_httpStatus)) {
        fail(Result::HttpError, QStringLiteral("The server answered %1 for %2")
                                    .arg(m_httpStatus)
                                    .arg(m_url.toDisplayString()));
        return;
    }
    if (m_networkError != QNetworkReply::NoError) {
        fail(Result::NetworkError, m_reply->errorString());
        return;
    }
    // Only the http and https schemes must carry a status; a missing status without an error means
    // no answer arrived at all.
    if (m_httpStatus == 0 && (m_url.scheme() == "http" || m_url.scheme() == "https")) {
        fail(Result::NetworkError, "No HTTP answer from " + m_url.toDisplayString());
        return;
    }
    // This reads what is left after the last readyRead; on failure consume() has already reported
    // it.
    if (!consume(m_reply->readAll()))
        return;
    m_sha256Hex = m_hash->result().toHex();
    if (m_file)
        commitFile();
    else
        finish(Result::Ok, {});
}

void HttpFetch::commitFile()
{
    QTemporaryFile& file = m_file->file;
    // The data must reach the disk before the rename, so that the final name never points at a
    // file whose contents were lost.
    if (!file.flush() || !syncFile(file.handle())) {
        fail(Result::FileError, "Cannot write " + file.fileName() + ": " + file.errorString());
        return;
    }
    // An empty accept means no check; a refusal removes the temporary file through fail().
    if (m_file->accept && !m_file->accept(m_sha256Hex)) {
        fail(Result::Rejected, "The download's digest was refused: " + m_sha256Hex);
        return;
    }
    file.close();
    QString error;
    if (!moveIntoPlace(file.fileName(), m_file->targetPath, m_file->replace, &error)) {
        fail(Result::FileError, "Cannot move the download to " + m_file->targetPath + ": " + error);
        return;
    }
    // Past the rename, this keeps QTemporaryFile from removing anything when the sink is
    // destroyed.
    file.setAutoRemove(false);
    finish(Result::Ok, {});
}

void HttpFetch::onInactive()
{
    // The interval is shown in seconds, so 30000 ms reads as 30.
    fail(Result::TimedOut, QStringLiteral("Nothing received from %1 for %2 s")
                               .arg(m_url.toDisplayString())
                               .arg(m_inactivity.interval() / 1000.0));
}

void HttpFetch::fail(Result result, const QString& text)
{
    if (m_result != Result::Pending)
        return;
    m_body.clear();
    m_file.reset(); // removes the temporary file
    if (m_reply) {
        // m_result is still Pending at this point, so without the disconnect the abort's finished
        // signal would reach onReplyFinished and report NetworkError first.
        m_reply->disconnect(this);
        m_reply->abort();
    }
    finish(result, text);
}

void HttpFetch::finish(Result result, const QString& text)
{
    if (m_result != Result::Pending)
        return;
    m_inactivity.stop();
    // The result and text are set before the signal, so handlers read the final state.
    m_result = result;
    m_errorString = text;
    emit finished();
}

} // namespace tachyra::net
