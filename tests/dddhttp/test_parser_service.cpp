// ddd-parser-service as a process over real TLS (a certificate made by openssl for the test),
// asked by curl as a process: every status, the CORS preflight, the log, 50 parallel requests.

#include <ddd/ddd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <span>

namespace {

// Outcome of one curl run, filled by finish() from curl's exit, its standard output and the two
// files it wrote.
struct Answer
{
    // curl's exit code, or -1 when curl did not end normally, for example after being killed.
    int curlExit = -1;
    // The number printed by "-w %{http_code}"; it is 0 when standard output holds no number.
    int status = 0;
    // Stored lower-cased so the tests can match header names and values regardless of case.
    QByteArray headers; // lower-cased
    QByteArray body;
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, so missing output shows up as empty
    // headers or body.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // A failing QVERIFY returns only from this helper, but the failure is still recorded against
    // the running test.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

QString randomKey()
{
    QString key;
    // 128 letters from 'a' to 'z', the form the service demands (see the "short key" row of
    // badCommandLines).
    for (int i = 0; i < 128; ++i)
        key += QChar('a' + QRandomGenerator::global()->bounded(26));
    return key;
}

} // namespace

class TestParserService final : public QObject
{
    Q_OBJECT

private:
    // Scratch directory holding the certificate, key, card, API key, test bodies and curl's output
    // files.
    QTemporaryDir m_dir;
    QString m_key;
    QString m_url;
    // JSON made in-process by the library for the test card, compared byte for byte with the
    // service's answers.
    QByteArray m_expectedJson;
    // The running service, started in initTestCase and stopped in cleanupTestCase. Its standard
    // error carries the access log read by serviceLog().
    std::unique_ptr<QProcess> m_service;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Starts curl for the service's path; `tag` keeps the files of parallel calls apart.
    std::unique_ptr<QProcess> startCurl(const QString& method, const QString& urlPath,
                                        const QStringList& extra, const QString& tag)
    {
        auto curl = std::make_unique<QProcess>();
        // -sS hides progress but keeps error messages, and --cacert trusts the test certificate.
        // -D and -o write headers and body to files named after the tag, and -w prints the status
        // code to standard output. --max-time stops curl after 60 seconds.
        QStringList arguments{"-sS",
                              "--cacert",
                              path("cert.pem"),
                              "-X",
                              method,
                              "-D",
                              path(tag + ".headers"),
                              "-o",
                              path(tag + ".body"),
                              "-w",
                              "%{http_code}",
                              "--max-time",
                              "60"};
        arguments << extra << m_url + urlPath;
        // This only starts the process; the caller must pass it to finish() with the same tag to
        // collect the answer.
        curl->start(CURL_PATH, arguments);
        return curl;
    }

    Answer finish(QProcess& curl, const QString& tag)
    {
        Answer answer;
        // Waits 90 seconds, longer than curl's own 60-second limit, so the kill happens only if
        // curl hangs past that limit.
        if (!curl.waitForFinished(90000))
            curl.kill();
        // After a kill the process still has to finish before its exit status can be read.
        curl.waitForFinished();
        answer.curlExit = curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1;
        answer.status = curl.readAllStandardOutput().toInt();
        answer.headers = readFile(path(tag + ".headers")).toLower();
        answer.body = readFile(path(tag + ".body"));
        // Removing the files lets a later call reuse the same tag without reading stale output.
        QFile::remove(path(tag + ".headers"));
        QFile::remove(path(tag + ".body"));
        return answer;
    }

    Answer request(const QString& method, const QString& urlPath, const QStringList& extra)
    {
        auto curl = startCurl(method, urlPath, extra, "single");
        return finish(*curl, "single");
    }

    QStringList post(const QString& bodyFile,
                     const QString& contentType = "application/octet-stream")
    {
        // Arguments for an authorized POST: the Bearer key, a content type, and the file sent byte
        // for byte through --data-binary with the "@" prefix.
        return {"-H",
                "Authorization: Bearer " + m_key,
                "-H",
                "Content-Type: " + contentType,
                "--data-binary",
                "@" + path(bodyFile)};
    }

    // Reading drains the buffer, so each call returns only what was logged since the previous
    // call.
    QByteArray serviceLog() { return m_service->readAllStandardError(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QProcess openssl;
        openssl.start(OPENSSL_PATH,
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("key.pem"),
                       "-out", path("cert.pem"), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1"});
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);

        QProcess sim;
        // The simulator writes a synthetic card file and the root needed to verify it.
        sim.start(TACHOCARD_SIM_PATH, {"--synthetic", "--offline", "--write-ddd", path("card.ddd"),
                                       "--write-root", path("root.bin")});
        QVERIFY(sim.waitForFinished(60000));
        QCOMPARE(sim.exitCode(), 0);

        m_key = randomKey();
        // The key file ends in a newline, which the service must accept, because the "decoded" row
        // expects 200.
        writeFile(path("api.key"), m_key.toLatin1() + "\n");
        writeFile(path("garbage.bin"), QByteArray(3000, '\x5a'));
        // limit.bin and above-limit.bin lie one byte apart on either side of 1 MiB, fixing the
        // size boundary to the byte. huge.bin is 24 MiB.
        writeFile(path("limit.bin"), QByteArray(1024 * 1024, '\x01'));
        writeFile(path("above-limit.bin"), QByteArray(1024 * 1024 + 1, '\x01'));
        writeFile(path("huge.bin"), QByteArray(24 * 1024 * 1024, '\x01'));

        const QByteArray card = readFile(path("card.ddd"));
        const QByteArray root = readFile(path("root.bin"));
        ddd::JsonOptions options;
        // The simulator's root is added so this local decode uses the same root the service
        // receives through --root.
        options.extraRoots.emplace_back(root.begin(), root.end());
        const std::string json =
            ddd::decodeToJson(std::span(reinterpret_cast<const unsigned char*>(card.constData()),
                                        static_cast<std::size_t>(card.size())),
                              options);
        m_expectedJson = QByteArray::fromStdString(json);

        m_service = std::make_unique<QProcess>();
        // With --port 0 the service picks a free port and prints its URL as the first line of its
        // standard output.
        m_service->start(SERVICE_PATH,
                         {"--cert", path("cert.pem"), "--key", path("key.pem"), "--api-key-file",
                          path("api.key"), "--port", "0", "--root", path("root.bin")});
        QVERIFY(m_service->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_service->canReadLine(), 20000);
        m_url = QString::fromUtf8(m_service->readLine()).trimmed();
        QVERIFY2(m_url.startsWith("https://127.0.0.1:"), qPrintable(m_url));
    }

    void cleanupTestCase()
    {
        if (m_service) {
            // terminate() asks the service to stop, and exit code 0 requires it to end normally on
            // that request.
            m_service->terminate();
            QVERIFY(m_service->waitForFinished(10000));
            QCOMPARE(m_service->exitCode(), 0);
        }
    }

    void statuses_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("urlPath");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error"); // the JSON error code; empty for 200

        const QString wrongKey = [this] {
            QString key = m_key;
            // Only the last of the 128 characters changes, so the wrong key has the right length
            // and differs only in its final byte.
            key[127] = key[127] == QChar('a') ? QChar('b') : QChar('a');
            return key;
        }();
        const QStringList card{"--data-binary", "@" + path("card.ddd")};
        const QStringList octets{"-H", "Content-Type: application/octet-stream"};
        QTest::newRow("decoded") << "POST"
                                 << "/json" << post("card.ddd") << 200 << "";
        QTest::newRow("no authorization") << "POST"
                                          << "/json" << octets + card << 401 << "unauthorized";
        QTest::newRow("other key")
            << "POST"
            << "/json" << octets + card + QStringList{"-H", "Authorization: Bearer " + wrongKey}
            << 401 << "unauthorized";
        QTest::newRow("key as basic")
            << "POST"
            << "/json" << octets + card + QStringList{"-H", "Authorization: Basic " + m_key} << 401
            << "unauthorized";
        // Without a key, an oversized body still gets 401 and not 413, showing that authorization
        // is decided before size.
        QTest::newRow("no key, too large")
            << "POST"
            << "/json" << octets + QStringList{"--data-binary", "@" + path("above-limit.bin")}
            << 401 << "unauthorized";
        QTest::newRow("one byte above 1 MiB")
            << "POST"
            << "/json" << post("above-limit.bin") << 413 << "too_large";
        // A body of exactly 1 MiB passes the size check, reaches the decoder and fails there with
        // 422.
        QTest::newRow("exactly 1 MiB, undecodable")
            << "POST"
            << "/json" << post("limit.bin") << 422 << "undecodable";
        QTest::newRow("text/plain")
            << "POST"
            << "/json" << post("card.ddd", "text/plain") << 415 << "unsupported_media_type";
        // Without an explicit Content-Type, curl sends --data-binary as
        // application/x-www-form-urlencoded, which the service refuses.
        QTest::newRow("form default of curl")
            << "POST"
            << "/json" << card + QStringList{"-H", "Authorization: Bearer " + m_key} << 415
            << "unsupported_media_type";
        QTest::newRow("undecodable") << "POST"
                                     << "/json" << post("garbage.bin") << 422 << "undecodable";
        QTest::newRow("GET") << "GET"
                             << "/json" << QStringList{} << 405 << "method_not_allowed";
        QTest::newRow("PUT") << "PUT"
                             << "/json" << post("card.ddd") << 405 << "method_not_allowed";
        QTest::newRow("other path") << "POST"
                                    << "/decode" << post("card.ddd") << 404 << "not_found";
        // Only the exact path "/json" is served; a trailing slash does not match.
        QTest::newRow("trailing slash") << "POST"
                                        << "/json/" << post("card.ddd") << 404 << "not_found";
        QTest::newRow("root") << "GET"
                              << "/" << QStringList{} << 404 << "not_found";
    }
    void statuses()
    {
        QFETCH(QString, method);
        QFETCH(QString, urlPath);
        QFETCH(QStringList, extra);
        QFETCH(int, status);
        QFETCH(QString, error);

        const Answer answer = request(method, urlPath, extra);
        QCOMPARE(answer.curlExit, 0);
        QCOMPARE(answer.status, status);
        // Every answer, errors included, is JSON.
        QVERIFY2(answer.headers.contains("content-type: application/json"), answer.headers);
        if (status == 200) {
            QCOMPARE(answer.body, m_expectedJson);
        } else {
            // Error bodies carry a machine-readable "error" code and a non-empty human "message".
            const QJsonObject object = QJsonDocument::fromJson(answer.body).object();
            QCOMPARE(object["error"].toString(), error);
            QVERIFY(!object["message"].toString().isEmpty());
        }
        // 401 also names the Bearer scheme, and 405 lists the methods that are allowed.
        if (status == 401)
            QVERIFY(answer.headers.contains("www-authenticate: bearer"));
        if (status == 405)
            QVERIFY(answer.headers.contains("allow: post, options"));
    }

    void cors_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("preflight from localhost") << "OPTIONS"
                                                  << "http://localhost:43117" << 204 << true;
        QTest::newRow("preflight from 127.0.0.1") << "OPTIONS"
                                                  << "http://127.0.0.1:8080" << 204 << true;
        QTest::newRow("preflight from elsewhere") << "OPTIONS"
                                                  << "https://example.com" << 403 << false;
        QTest::newRow("preflight from a lookalike")
            << "OPTIONS"
            << "http://localhost.example.com:80" << 403 << false;
        QTest::newRow("post from localhost") << "POST"
                                             << "http://localhost:43117" << 200 << true;
        // A POST from a foreign origin is still answered. Only the allow-origin header is
        // withheld, which leaves the blocking to the browser.
        QTest::newRow("post from elsewhere") << "POST"
                                             << "https://example.com" << 200 << false;
    }
    void cors()
    {
        QFETCH(QString, method);
        QFETCH(QString, origin);
        QFETCH(int, status);
        QFETCH(bool, allowed);

        QStringList extra{"-H", "Origin: " + origin};
        if (method == "OPTIONS")
            extra << "-H"
                  << "Access-Control-Request-Method: POST"
                  << "-H"
                  << "Access-Control-Request-Headers: authorization,content-type";
        else
            extra << post("card.ddd");
        const Answer answer = request(method, "/json", extra);
        QCOMPARE(answer.status, status);
        QVERIFY(!answer.headers.contains("access-control-allow-origin: *"));
        QCOMPARE(
            answer.headers.contains("access-control-allow-origin: " + origin.toLatin1() + "\r\n"),
            allowed);
        if (method == "OPTIONS" && allowed) {
            QVERIFY(answer.headers.contains("access-control-allow-methods: post"));
            QVERIFY(answer.headers.contains(
                "access-control-allow-headers: authorization, content-type"));
        }
    }

    // 45 downloads and 5 undecodable files at once: each answer belongs to its own request.
    void fiftyParallelRequests()
    {
        // All 50 processes are started before any is awaited, so their requests overlap at the
        // service.
        std::vector<std::unique_ptr<QProcess>> curls;
        for (int i = 0; i < 50; ++i) {
            const QString tag = QString("parallel%1").arg(i);
            curls.push_back(
                startCurl("POST", "/json", post(i % 10 == 3 ? "garbage.bin" : "card.ddd"), tag));
        }
        for (int i = 0; i < 50; ++i) {
            // Each answer is read from files named by its own index, so a mixed-up reply shows as
            // a wrong status or body.
            const Answer answer = finish(*curls[i], QString("parallel%1").arg(i));
            QCOMPARE(answer.curlExit, 0);
            if (i % 10 == 3) {
                QCOMPARE(answer.status, 422);
            } else {
                QCOMPARE(answer.status, 200);
                QCOMPARE(answer.body, m_expectedJson);
            }
        }
    }

    // A client streaming far more than any request may hold is cut off before the service has
    // buffered it all; the service goes on answering others.
    void hugeBodyIsCutOff()
    {
        const Answer cut = request("POST", "/json", post("huge.bin"));
        // Either curl fails because the service closes the connection during the upload, or it
        // reads a 413; both count as cut off.
        QVERIFY2(cut.curlExit != 0 || cut.status == 413, qPrintable(QString::number(cut.status)));
        // A new request right afterwards checks that the service still answers.
        QCOMPARE(request("POST", "/json", post("card.ddd")).status, 200);
    }

    // Many requests on one kept-alive connection are not mistaken for one huge request.
    void keepAliveConnectionServesMany()
    {
        QString config;
        for (int i = 0; i < 200; ++i)
            config += QString("url = \"%1/json\"\noutput = \"/dev/null\"\n").arg(m_url);
        writeFile(path("many.conf"), config.toUtf8());
        QProcess curl;
        curl.start(CURL_PATH, QStringList{"-sS", "--cacert", path("cert.pem"), "-K",
                                          path("many.conf"), "-w", "%{http_code} %{num_connects}\n"}
                                  << post("card.ddd"));
        QVERIFY(curl.waitForFinished(120000));
        QCOMPARE(curl.exitCode(), 0);
        const QStringList lines =
            QString::fromLatin1(curl.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 200);
        // Only the first transfer opens a connection, and the other 199 reuse it, each answered
        // 200.
        QCOMPARE(lines.first(), "200 1");
        QCOMPARE(lines.filter("200 0").size(), 199);
    }

    // One line per request with method, path, status, size and time; never the key or the body.
    void logLines()
    {
        QCOMPARE(request("POST", "/json", post("card.ddd")).status, 200);
        QByteArray log;
        // The log is appended on every retry because serviceLog() drains. The loop waits for the
        // line carrying the exact body size.
        QTRY_VERIFY(
            (log += serviceLog())
                .contains(
                    QString("POST /json 200 %1 bytes").arg(m_expectedJson.size()).toLatin1()));
        // These lines come from earlier slots (statuses and cors), which QtTest runs first in
        // declaration order.
        QVERIFY(log.contains("GET /json 405"));
        QVERIFY(log.contains("OPTIONS /json 204"));
        QVERIFY(!log.contains(m_key.toLatin1()));
        QVERIFY(!log.contains("Van Dam"));
        // The time is printed with exactly one decimal.
        QVERIFY(QRegularExpression(R"(POST /json 200 \d+ bytes \d+\.\d ms)")
                    .match(QString::fromLatin1(log))
                    .hasMatch());
    }

    void badCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no key file")
            << QStringList{"--cert", "cert.pem", "--key", "key.pem"} << "--api-key-file";
        // garbage.bin as the key file is 3000 bytes, not 128 lower-case letters.
        QTest::newRow("short key") << QStringList{"--cert",  "cert.pem",       "--key",
                                                  "key.pem", "--api-key-file", "garbage.bin"}
                                   << "128 lower-case";
        // api.key passed as the certificate holds no PEM certificate.
        QTest::newRow("no certificate")
            << QStringList{"--cert", "api.key", "--key", "key.pem", "--api-key-file", "api.key"}
            << "no PEM certificate";
        // --listen accepts only an IP address, so the name "localhost" is refused.
        QTest::newRow("bad address") << QStringList{"--listen", "localhost"} << "not an IP";
    }
    void badCommandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QProcess service;
        // The relative file names in the rows resolve inside the scratch directory.
        service.setWorkingDirectory(m_dir.path());
        service.start(SERVICE_PATH, arguments);
        QVERIFY(service.waitForFinished(20000));
        // A command-line error ends with exit code 2, and standard error must contain the row's
        // message.
        QCOMPARE(service.exitCode(), 2);
        QVERIFY2(service.readAllStandardError().contains(message.toUtf8()), qPrintable(message));
    }
};

// Builds a main without a GUI; the event loop still runs for the QTRY macros and QProcess signals.
QTEST_GUILESS_MAIN(TestParserService)
#include "test_parser_service.moc"
