// The evaluation server on its ephemeral port, asked by curl as a real process: tokens and
// cookies, the archive's bare names (traversal refused), the static page, "/json", the start
// URL and what reaches the info log.

#include "evaluationwebserver.h"
#include "urlopener.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using tachyra::EvaluationServerOptions;
using tachyra::EvaluationWebserver;

namespace {

struct Answer
{
    int status = 0;
    QByteArray headers; // lower-cased, without the status line
    QByteArray body;
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Messages of the process while a scope lives, with their types.
struct CapturedLog
{
    static inline QList<QPair<QtMsgType, QString>> messages;
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        messages.append({type, message});
    }
};

} // namespace

class TestEvaluationWebserver final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_archive;
    QByteArray m_card;
    QString m_oldToken;
    QList<QUrl> m_opened;
    std::unique_ptr<tachyra::ScopedUrlOpener> m_opener;
    std::unique_ptr<EvaluationWebserver> m_server;
    QString m_tokenA, m_tokenB;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    EvaluationServerOptions options() const
    {
        EvaluationServerOptions options;
        options.archiveDir = m_archive;
        options.answerJson = true;
        options.apiKey = QByteArray(128, 'k');
        return options;
    }

    QString issueToken(EvaluationWebserver& server, const QString& file = "card.ddd")
    {
        server.openDDDInBrowser(file);
        return QUrlQuery(m_opened.last()).queryItemValue("token");
    }

    // curl runs while this thread's event loop serves it.
    Answer request(const QStringList& arguments, quint16 port, const QString& urlPath)
    {
        QProcess curl;
        QEventLoop loop;
        connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
        curl.start(CURL_PATH, QStringList{"-sS", "--path-as-is", "-D", path("headers"), "-o",
                                          path("body"), "-w", "%{http_code}", "--max-time", "30"}
                                  << arguments
                                  << QString("http://127.0.0.1:%1%2").arg(port).arg(urlPath));
        if (curl.state() != QProcess::NotRunning)
            loop.exec();
        Answer answer;
        answer.status = curl.readAllStandardOutput().toInt();
        const QByteArray headers = readFile(path("headers")).toLower();
        answer.headers = headers.mid(headers.indexOf("\r\n") + 2);
        answer.body = readFile(path("body"));
        QFile::remove(path("headers"));
        QFile::remove(path("body"));
        return answer;
    }

    QString withTokens(QString text) const
    {
        return text.replace("{A}", m_tokenA).replace("{B}", m_tokenB).replace("{OLD}", m_oldToken);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_archive = path("Archiv");
        QVERIFY(QDir().mkpath(m_archive + "/sub"));
        QVERIFY(QDir().mkpath(path("watched")));
        QProcess sim;
        sim.start(TACHOCARD_SIM_PATH, {"--synthetic", "--offline", "--write-ddd",
                                       m_archive + "/card.ddd", "--write-root", path("root.bin")});
        QVERIFY(sim.waitForFinished(60000));
        QCOMPARE(sim.exitCode(), 0);
        m_card = readFile(m_archive + "/card.ddd");
        QVERIFY(!m_card.isEmpty());
        writeFile(m_archive + "/with space+plus&amp.ddd", "plus");
        writeFile(m_archive + "/sub/inner.ddd", "inner");
        writeFile(path("secret.txt"), "secret");
        writeFile(path("watched/watched.ddd"), "watched");
        QVERIFY(QFile::link(path("secret.txt"), m_archive + "/link.ddd"));
        writeFile(path("garbage.bin"), QByteArray(2000, 'x'));
        writeFile(path("above-limit.bin"), QByteArray(1024 * 1024 + 1, 'x'));

        m_opener = std::make_unique<tachyra::ScopedUrlOpener>([this](const QUrl& url) {
            m_opened.append(url);
            return true;
        });
        {
            // A server of an earlier evaluation: its token must not open the next one's files.
            EvaluationWebserver earlier(options());
            m_oldToken = issueToken(earlier);
        }
        m_server = std::make_unique<EvaluationWebserver>(options());
        QVERIFY(m_server->serverPort() != 0);
        m_server->setExtraFiles({QFileInfo(path("watched/watched.ddd"))});
        m_tokenA = issueToken(*m_server);
        m_tokenB = issueToken(*m_server);
        QVERIFY(m_tokenA != m_tokenB);
    }

    void cleanupTestCase()
    {
        m_server.reset();
        m_opener.reset();
    }

    void startUrl()
    {
        m_opened.clear();
        m_server->openDDDInBrowser("with space+plus&amp.ddd");
        QCOMPARE(m_opened.size(), 1);
        const QUrl url = m_opened.first();
        QCOMPARE(url.scheme(), "http");
        QCOMPARE(url.host(), "localhost");
        QCOMPARE(url.port(), int(m_server->serverPort()));
        QCOMPARE(url.path(), "/static/index.html");
        const QString encoded = url.query(QUrl::FullyEncoded);
        QVERIFY(QRegularExpression("^token=[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                   "[0-9a-f]{12}&ddd=[^&]+&ddd-parser-api-key=k{128}$")
                    .match(encoded)
                    .hasMatch());
        // What the page's URLSearchParams reads back ("+" would turn into a blank unencoded).
        QVERIFY(encoded.contains("ddd=with%20space%2Bplus%26amp.ddd"));
    }

    void routes_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("urlPath");
        QTest::addColumn<QStringList>("cookies"); // one Cookie header each
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body"); // "@card" for the DDD file

        const QStringList a{"token={A}"};
        QTest::newRow("archive without cookie")
            << "GET"
            << "/archive/card.ddd" << QStringList{} << 403 << "";
        QTest::newRow("token amid three cookies")
            << "GET"
            << "/archive/card.ddd" << QStringList{"lang=de; token={A}; theme=dark"} << 200
            << "@card";
        QTest::newRow("cookie name case")
            << "GET"
            << "/archive/card.ddd" << QStringList{"Token={A}"} << 403 << "";
        QTest::newRow("token in second Cookie header")
            << "GET"
            << "/archive/card.ddd" << QStringList{"lang=de", "token={A}"} << 403 << "";
        QTest::newRow("token in first Cookie header")
            << "GET"
            << "/archive/card.ddd" << QStringList{"token={A}", "lang=de"} << 200 << "@card";
        QTest::newRow("token of an earlier server")
            << "GET"
            << "/archive/card.ddd" << QStringList{"token={OLD}"} << 403 << "";
        QTest::newRow("second token")
            << "GET"
            << "/archive/card.ddd" << QStringList{"token={B}"} << 200 << "@card";
        QTest::newRow("token prefix")
            << "GET"
            << "/archive/card.ddd" << QStringList{"token={A}x"} << 403 << "";
        QTest::newRow("empty token") << "GET"
                                     << "/archive/card.ddd" << QStringList{"token="} << 403 << "";
        QTest::newRow("encoded name")
            << "GET"
            << "/archive/with%20space%2Bplus%26amp.ddd" << a << 200 << "plus";
        QTest::newRow("watched-folder file") << "GET"
                                             << "/archive/watched.ddd" << a << 200 << "watched";
        QTest::newRow("missing archive file") << "GET"
                                              << "/archive/none.ddd" << a << 404 << "";
        QTest::newRow("no file name") << "GET"
                                      << "/archive/" << a << 404 << "";
        QTest::newRow("traversal plain") << "GET"
                                         << "/archive/../secret.txt" << a << 404 << "";
        QTest::newRow("traversal encoded") << "GET"
                                           << "/archive/..%2Fsecret.txt" << a << 404 << "";
        QTest::newRow("traversal to the settings")
            << "GET"
            << "/archive/..%2F..%2F.config/TVX/Tachyra.ini" << a << 404 << "";
        QTest::newRow("traversal double-encoded")
            << "GET"
            << "/archive/%252E%252E%252Fsecret.txt" << a << 404 << "";
        QTest::newRow("traversal backslash") << "GET"
                                             << "/archive/..%5Csecret.txt" << a << 404 << "";
        QTest::newRow("dots encoded") << "GET"
                                      << "/archive/%2E%2E" << a << 404 << "";
        QTest::newRow("subfolder") << "GET"
                                   << "/archive/sub/inner.ddd" << a << 404 << "";
        QTest::newRow("subfolder encoded") << "GET"
                                           << "/archive/sub%2Finner.ddd" << a << 404 << "";
        QTest::newRow("link out of the archive") << "GET"
                                                 << "/archive/link.ddd" << a << 404 << "";
        QTest::newRow("control character") << "GET"
                                           << "/archive/%0Acard.ddd" << a << 404 << "";
        QTest::newRow("absolute path") << "GET"
                                       << "/archive/%2Fetc%2Fpasswd" << a << 404 << "";
        QTest::newRow("static without slash")
            << "GET"
            << "/static" << QStringList{} << 404 << "<title>404</title>";
        QTest::newRow("archive without slash") << "GET"
                                               << "/archive" << a << 404 << "<title>404</title>";
        QTest::newRow("unknown path")
            << "GET"
            << "/index.html" << QStringList{} << 404 << "<title>404</title>";
        QTest::newRow("missing static file") << "GET"
                                             << "/static/none.js" << QStringList{} << 404 << "";
        QTest::newRow("static outside the page")
            << "GET"
            << "/static/../icons/x.png" << QStringList{} << 404 << "";
        QTest::newRow("favicon") << "GET"
                                 << "/favicon.ico" << QStringList{} << 200 << "@favicon";
        QTest::newRow("favicon by POST") << "POST"
                                         << "/favicon.ico" << QStringList{} << 200 << "@favicon";
        QTest::newRow("POST on a static file")
            << "POST"
            << "/static/index.html" << QStringList{} << 200 << "@index";
    }
    void routes()
    {
        QFETCH(QString, method);
        QFETCH(QString, urlPath);
        QFETCH(QStringList, cookies);
        QFETCH(int, status);
        QFETCH(QString, body);

        QStringList arguments{"-X", method};
        for (const QString& cookie : cookies)
            arguments << "-H"
                      << "Cookie: " + withTokens(cookie);
        const Answer answer = request(arguments, m_server->serverPort(), urlPath);
        QCOMPARE(answer.status, status);
        if (body == "@card")
            QCOMPARE(answer.body, m_card);
        else if (body == "@favicon")
            QCOMPARE(answer.body, readFile(QString(STATIC_DIR) + "/favicon.ico"));
        else if (body == "@index")
            QCOMPARE(answer.body, readFile(QString(STATIC_DIR) + "/index.html"));
        else
            QCOMPARE(answer.body, body.toUtf8());
        if (urlPath.startsWith("/archive/") && (status == 200 || status == 404)) {
            // The handler's only header; the HTTP library adds the length and nothing else.
            QVERIFY2(answer.headers.contains("content-type: application/octet-stream\r\n"),
                     answer.headers);
            QCOMPARE(answer.headers.count("\r\n"), 3); // type, length, blank line
        }
    }

    void everyStaticFileIsServed()
    {
        const QStringList files =
            QString::fromUtf8(readFile(STATIC_MANIFEST)).split('\n', Qt::SkipEmptyParts);
        QVERIFY(files.size() > 10);
        for (const QString& file : files) {
            const Answer answer = request({}, m_server->serverPort(), "/static/" + file);
            QVERIFY2(answer.status == 200, qPrintable(file));
            QCOMPARE(answer.body, readFile(QString(STATIC_DIR) + "/" + file));
            QVERIFY(answer.headers.contains("x-content-type-options: nosniff"));
        }
    }

    void json_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("bodyFile");
        QTest::addColumn<int>("status");

        const QString key(128, 'k');
        const QString card = m_archive + "/card.ddd";
        QTest::newRow("decoded") << "POST"
                                 << "token={A}" << key << card << 200;
        QTest::newRow("no cookie") << "POST"
                                   << "" << key << card << 403;
        QTest::newRow("earlier server's token") << "POST"
                                                << "token={OLD}" << key << card << 403;
        QTest::newRow("no key") << "POST"
                                << "token={A}"
                                << "" << card << 401;
        QTest::newRow("other key") << "POST"
                                   << "token={A}" << QString(128, 'j') << card << 401;
        QTest::newRow("above 1 MiB") << "POST"
                                     << "token={A}" << key << path("above-limit.bin") << 413;
        QTest::newRow("undecodable") << "POST"
                                     << "token={A}" << key << path("garbage.bin") << 422;
        QTest::newRow("GET") << "GET"
                             << "token={A}" << key << "" << 405;
    }
    void json()
    {
        QFETCH(QString, method);
        QFETCH(QString, cookie);
        QFETCH(QString, key);
        QFETCH(QString, bodyFile);
        QFETCH(int, status);

        QStringList arguments{"-X", method, "-H", "Content-Type: application/octet-stream"};
        if (!cookie.isEmpty())
            arguments << "-H"
                      << "Cookie: " + withTokens(cookie);
        if (!key.isEmpty())
            arguments << "-H"
                      << "Authorization: Bearer " + key;
        if (!bodyFile.isEmpty())
            arguments << "--data-binary"
                      << "@" + bodyFile;
        const Answer answer = request(arguments, m_server->serverPort(), "/json");
        QCOMPARE(answer.status, status);
        const QJsonObject object = QJsonDocument::fromJson(answer.body).object();
        if (status == 200)
            QVERIFY(object["Blocks"].isArray());
        else
            QVERIFY(!object["error"].toString().isEmpty());
    }

    // Without an in-process decoder (the build names an external service) "/json" is unknown.
    void jsonOffWithExternalService()
    {
        EvaluationServerOptions external = options();
        external.answerJson = false;
        EvaluationWebserver server(external);
        const QString token = issueToken(server);
        const Answer answer =
            request({"-X", "POST", "-H", "Cookie: token=" + token}, server.serverPort(), "/json");
        QCOMPARE(answer.status, 404);
        QCOMPARE(answer.body, QByteArray("<title>404</title>"));
    }

    void listensOnLoopbackOnly()
    {
        const quint16 port = m_server->serverPort();
        int tried = 0;
        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            ++tried;
            QTcpSocket socket;
            socket.connectToHost(address, port);
            QVERIFY2(!socket.waitForConnected(2000), qPrintable(address.toString()));
        }
        if (tried == 0)
            QSKIP("this machine has no IPv4 address but the loopback one");
    }

    // A new server per evaluation: its own port, its own tokens.
    void secondServerGetsItsOwnPort()
    {
        EvaluationWebserver second(options());
        QVERIFY(second.serverPort() != 0);
        QVERIFY(second.serverPort() != m_server->serverPort());
        const Answer answer =
            request({"-H", "Cookie: token=" + m_tokenA}, second.serverPort(), "/archive/card.ddd");
        QCOMPARE(answer.status, 403);
    }

    // Tokens and the key open the archive: neither reaches the log at info level or above.
    void secretsStayOutOfTheInfoLog()
    {
        CapturedLog::messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(CapturedLog::handler);
        const QString token = issueToken(*m_server);
        request({"-H", "Cookie: token=" + token}, m_server->serverPort(), "/archive/card.ddd");
        request({"-H", "Cookie: token=" + token + "0"}, m_server->serverPort(),
                "/archive/card.ddd");
        {
            const tachyra::ScopedUrlOpener failing([](const QUrl&) { return false; });
            QSignalSpy notOpened(m_server.get(), &EvaluationWebserver::browserNotOpened);
            m_server->openDDDInBrowser("card.ddd");
            QCOMPARE(notOpened.size(), 1);
        }
        qInstallMessageHandler(previous);

        bool sawWarning = false;
        for (const auto& [type, message] : CapturedLog::messages) {
            if (type == QtDebugMsg)
                continue;
            QVERIFY2(!message.contains(token.left(8)), qPrintable(message));
            QVERIFY2(!message.contains(QString(128, 'k')), qPrintable(message));
            sawWarning |= message.contains("Failed to open URL");
        }
        QVERIFY(sawWarning);
    }
};

QTEST_GUILESS_MAIN(TestEvaluationWebserver)
#include "test_evaluationwebserver.moc"
