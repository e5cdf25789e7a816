#include "downloader.h"

#include "httpclient.h"
#include "httpfetch.h"

#include <QFileInfo>
#include <QtDebug>

namespace tachyra::remote {

namespace {

// SHA-256 of no bytes at all: an empty answer is no tool.
constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

} // namespace

Downloader::Downloader(QObject* parent) : QObject(parent), m_network(new net::HttpClient(this)) {}

Downloader::~Downloader() = default;

void Downloader::startDownload(const QUrl& url, QString path)
{
    // Deleting a fetch aborts it and removes its temporary file, without a finished().
    delete m_reply;
    m_file = QFileInfo(path).absoluteFilePath();
    m_reply = m_network->download(url, m_file, net::FileCommit::Replace, kMaxBytes,
                                  [](const QByteArray& digest) { return digest != kEmptyDigest; });
    connect(m_reply, &net::HttpFetch::finished, this, &Downloader::onDownloadFinished);
}

void Downloader::onDownloadFinished()
{
    net::HttpFetch* reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    if (reply->succeeded()) {
        qInfo() << "Downloader: download finished";
        emit fileWritten(m_file);
        return;
    }
    if (reply->result() == net::HttpFetch::Result::FileError)
        qInfo() << "downloader: could not write to file";
    const QString error = reply->result() == net::HttpFetch::Result::Rejected
                              ? "The server sent an empty file"
                              : reply->errorString();
    qWarning().noquote() << "Download of" << reply->url().toDisplayString() << "failed:" << error;
    emit downloadFailed(error);
}

} // namespace tachyra::remote
