/*
 * Runs a local HTTPS test server. start() has the openssl program write a self-signed EC
 * certificate and key into m_dir, loads both into a QSslServer, and listens on a free localhost
 * port. Each accepted socket collects its bytes in m_requests until a blank line ends the headers.
 * The path from the request line is then counted in m_hits and answered from m_routes, and paths
 * without a route get a 404. Sockets of Silent routes stay open in m_silent until the destructor
 * aborts them. url() gives port 0 until start() has created the server.
 */
#include "localhttpsserver.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslServer>
#include <QSslSocket>

LocalHttpsServer::LocalHttpsServer(QObject* parent) : QObject(parent) {}

LocalHttpsServer::~LocalHttpsServer()
{
    // A QPointer turns null once its socket has been deleted, so only silent sockets that are
    // still alive get aborted.
    for (const QPointer<QSslSocket>& socket : m_silent) {
        if (socket)
            socket->abort();
    }
}

bool LocalHttpsServer::start()
{
    const QString certPath = m_dir.filePath("cert.pem");
    const QString keyPath = m_dir.filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                   "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", keyPath, "-out",
                   certPath});
    // A run longer than 30 s, an openssl that never started, and a nonzero exit code all end here,
    // with openssl's stderr in errorString().
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        m_error = "openssl could not make the certificate: " + openssl.readAllStandardError();
        return false;
    }
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        m_error = "certificate files missing";
        return false;
    }
    m_certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    // Read as an EC key to match the "-newkey ec" request above.
    m_key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    if (m_certificate.isNull() || m_key.isNull()) {
        m_error = "certificate or key unreadable";
        return false;
    }
    QSslConfiguration serverConfiguration = QSslConfiguration::defaultConfiguration();
    serverConfiguration.setLocalCertificate(m_certificate);
    serverConfiguration.setPrivateKey(m_key);
    m_server = new QSslServer(this);
    m_server->setSslConfiguration(serverConfiguration);
    connect(m_server, &QSslServer::pendingConnectionAvailable, this,
            &LocalHttpsServer::onConnection);
    // Port 0 lets the system choose a free port; url() reads it back through serverPort().
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        m_error = "listen failed: " + m_server->errorString();
        return false;
    }
    return true;
}

void LocalHttpsServer::setRoute(const QString& path, const Route& route)
{
    m_routes.insert(path, route);
}

QUrl LocalHttpsServer::url(const QString& path) const
{
    QUrl url;
    url.setScheme("https");
    url.setHost("localhost");
    url.setPort(m_server ? m_server->serverPort() : 0);
    url.setPath(path);
    return url;
}

int LocalHttpsServer::totalHits() const
{
    int total = 0;
    for (int count : m_hits)
        total += count;
    return total;
}

QSslConfiguration LocalHttpsServer::clientConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({m_certificate});
    return configuration;
}

void LocalHttpsServer::trustForWholeProcess() const
{
    QSslConfiguration::setDefaultConfiguration(clientConfiguration());
}

void LocalHttpsServer::onConnection()
{
    while (m_server->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection());
        if (!socket)
            continue;
        // readyRead can fire several times per request, so onReadable() keeps appending to the
        // buffer of this socket until the headers are complete.
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Drops the buffer when the socket is deleted, so m_requests keeps no entries keyed by
        // dead pointers.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_requests.remove(socket); });
    }
}

void LocalHttpsServer::onReadable(QSslSocket* socket)
{
    // operator[] creates an empty buffer on the first read from a socket.
    QByteArray& request = m_requests[socket];
    request.append(socket->readAll());
    // Only the header block matters and any request body is ignored. For "GET /a.bin?x=1
    // HTTP/1.1\r\nHost: h\r\n\r\n" the request line splits into GET, /a.bin?x=1 and HTTP/1.1, and
    // QUrl::path() turns the second part into "/a.bin".
    const qsizetype end = request.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    // Removes the headers and the 4 separator bytes; any later bytes wait in the buffer for the
    // next readyRead.
    request.remove(0, end + 4);
    const QString path =
        requestLine.size() >= 2 ? QUrl(QString::fromLatin1(requestLine[1])).path() : QString();
    answer(socket, path);
}

void LocalHttpsServer::answer(QSslSocket* socket, const QString& path)
{
    // Counted before the route lookup, so 404 answers and silent routes add to hits() and
    // totalHits() too.
    ++m_hits[path];
    const Route route = m_routes.value(path, Route{404, "not found\n", Route::Mode::Complete});
    if (route.mode == Route::Mode::Silent) {
        m_silent.append(socket);
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    // Content-Length always states the full body. For CutOff with a 300000-byte body the client is
    // promised 300000 bytes but gets 150000, and then the connection closes.
    head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (route.mode == Route::Mode::CutOff) {
        socket->write(route.body.left(route.body.size() / 2));
        socket->disconnectFromHost(); // waits until the half is out
        return;
    }
    socket->write(route.body);
    // Every answer closes its connection, matching the "Connection: close" header, so each
    // connection serves one request.
    socket->disconnectFromHost();
}
