// Download and verification of a 50 MB installer from a local HTTPS server (python3's
// http.server with ssl, a process of its own): the program's streaming download with its
// SHA-256 check, the whole body held in memory before hashing and writing, and curl -o of the
// same file as the floor. Each run is a child process, so its peak memory is its own.
//   bench_update [--size-mb N] [--runs N]
#include "httpclient.h"
#include "httpfetch.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kServer = R"PY(
import functools, http.server, ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
handler = functools.partial(Quiet, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Kilobytes from /proc/self/status ("VmHWM", "VmRSS").
long statusKb(const char* field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Child: one download in the given mode; prints "milliseconds peak-kB-above-start".
int runChild(const QString& mode, const QUrl& url, const QString& caPath, const QString& target,
             const QByteArray& digest)
{
    QFile ca(caPath);
    if (!ca.open(QIODevice::ReadOnly))
        return 1;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromData(ca.readAll()));
    QFile::remove(target);
    {
        QFile reset("/proc/self/clear_refs");
        if (reset.open(QIODevice::WriteOnly))
            reset.write("5"); // resets the peak to the current size
    }
    const long startKb = statusKb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    bool ok = false;
    if (mode == "stream") {
        tachyra::net::HttpClient client;
        client.setSslConfiguration(tls);
        auto* fetch =
            client.download(url, target, tachyra::net::FileCommit::NoReplace, qint64(4) << 30,
                            [&](const QByteArray& sha) { return sha == digest; });
        QObject::connect(fetch, &tachyra::net::HttpFetch::finished, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        ok = fetch->succeeded();
    } else {
        // The whole body in memory, then its digest, then the file.
        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        request.setSslConfiguration(tls);
        QNetworkReply* reply = manager.get(request);
        QObject::connect(reply, &QNetworkReply::finished, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        const QByteArray data = reply->readAll();
        const QByteArray sha = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
        QFile out(target);
        ok = sha == digest && out.open(QIODevice::WriteOnly) && out.write(data) == data.size();
        out.close();
        delete reply;
    }
    const qint64 ms = timer.elapsed();
    const long peakKb = statusKb("VmHWM:");
    std::printf("%lld %ld\n", static_cast<long long>(ms), ok ? peakKb - startKb : -1);
    return ok ? 0 : 1;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() == 7 && args[1] == "--child")
        return runChild(args[2], QUrl(args[3]), args[4], args[5], args[6].toLatin1());

    int sizeMb = 50;
    int runs = 3;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--size-mb")
            sizeMb = args[i + 1].toInt();
        else if (args[i] == "--runs")
            runs = args[i + 1].toInt();
    }
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem");
    const QString key = dir.filePath("key.pem");
    if (QProcess::execute("openssl",
                          {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                           "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
                           key, "-out", cert}) != 0) {
        std::fprintf(stderr, "openssl failed\n");
        return 1;
    }
    QDir().mkpath(dir.filePath("www"));
    QFile installer(dir.filePath("www/installer.deb"));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!installer.open(QIODevice::WriteOnly))
        return 1;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < sizeMb; ++i) {
        for (char& c : block)
            c = char(std::rand());
        hash.addData(block);
        installer.write(block);
    }
    installer.close();
    const QByteArray digest = hash.result().toHex();
    const qint64 bytes = qint64(sizeMb) << 20;

    QProcess server;
    server.start("python3", {"-c", kServer, dir.filePath("www"), cert, key});
    if (!server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "python3 https server did not start\n");
        return 1;
    }
    const int port = server.readLine().trimmed().toInt();
    const QString url = QStringLiteral("https://localhost:%1/installer.deb").arg(port);
    const QString target = dir.filePath("out.deb");

    QList<double> curlMs, streamMs, memoryMs;
    long streamPeak = 0, memoryPeak = 0;
    for (int run = 0; run < runs; ++run) {
        QFile::remove(target);
        QElapsedTimer timer;
        timer.start();
        const int curl =
            QProcess::execute("curl", {"-sS", "--fail", "--cacert", cert, "-o", target, url});
        curlMs << timer.elapsed();
        if (curl != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        for (const QString mode : {"stream", "memory"}) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {"--child", mode, url, cert, target, QString::fromLatin1(digest)});
            child.waitForFinished(300000);
            const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
            if (child.exitCode() != 0 || fields.size() != 2) {
                std::fprintf(stderr, "%s download failed\n", qPrintable(mode));
                return 1;
            }
            (mode == "stream" ? streamMs : memoryMs) << fields[0].toDouble();
            long& peak = mode == "stream" ? streamPeak : memoryPeak;
            peak = std::max(peak, fields[1].toLong());
        }
    }
    server.kill();
    server.waitForFinished();

    const double fileMb = bytes / 1048576.0;
    std::printf("installer: %.0f MB over HTTPS from 127.0.0.1 (python3 http.server), %d runs, "
                "medians\n",
                fileMb, runs);
    std::printf("%-34s %9s %9s %16s\n", "", "ms", "x curl", "peak MB (x file)");
    std::printf("%-34s %9.0f %9.2f %16s\n", "curl -o (floor)", median(curlMs), 1.0, "-");
    std::printf("%-34s %9.0f %9.2f %9.1f (%.2f)\n", "streamed to file, SHA-256 on the way",
                median(streamMs), median(streamMs) / median(curlMs), streamPeak / 1024.0,
                streamPeak / 1024.0 / fileMb);
    std::printf("%-34s %9.0f %9.2f %9.1f (%.2f)\n", "whole body in memory, then hashed",
                median(memoryMs), median(memoryMs) / median(curlMs), memoryPeak / 1024.0,
                memoryPeak / 1024.0 / fileMb);
    return 0;
}
