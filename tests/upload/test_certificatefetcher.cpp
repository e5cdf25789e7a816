// openssl and curl as the fetcher runs them: command lines and outcome mapping with a scripted
// runner, then the same paths against the real FTP server.
#include "certificatefetcher.h"
#include "processrunner.h"
#include "uploadfixture.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

#include "logcapture.h"
#include "programidentity.h"

#include <thread>

using namespace tachyra;

using ProcessRunner::Outcome;
Q_DECLARE_METATYPE(ProcessRunner::Outcome)

namespace {

Outcome notFinished(Outcome::Status status, const QString& errorText)
{
    Outcome outcome;
    outcome.status = status;
    outcome.errorText = errorText;
    return outcome;
}

} // namespace

class TestCertificateFetcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useProgramIdentity(); }

    void init()
    {
        m_sandbox = std::make_unique<UploadSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_requests.clear();
    }
    void cleanup() { m_sandbox.reset(); }

    void fetchRunsOpensslWithStartTls()
    {
        script(Outcome::finished(
            0, "-----BEGIN CERTIFICATE-----\r\nMIIB\r\n-----END CERTIFICATE-----\r\n"));
        CertificateFetcher fetcher("ftp.example.org");
        QSignalSpy fetched(&fetcher, &CertificateFetcher::certificateFetched);
        fetcher.fetchFTPSCertificate();

        QCOMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests[0].program, "openssl");
        QCOMPARE(m_requests[0].arguments,
                 QStringList({"s_client", "-connect", "ftp.example.org:21", "-starttls", "ftp"}));
        QCOMPARE(m_requests[0].input, QByteArray("Q\n"));
        QCOMPARE(m_requests[0].timeoutMs, 30000);
        QCOMPARE(fetched.size(), 1); // delivered before the call returned
        QCOMPARE(fetched[0][0].toString(),
                 "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    }

    void fetchFailures_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("error");
        QTest::newRow("no certificate in the output")
            << Outcome::finished(1, "CONNECTED(00000003)\n", "didn't find starttls\n")
            << "Failed to fetch the certificate.";
        QTest::newRow("openssl missing")
            << notFinished(Outcome::Status::FailedToStart, "openssl could not be started: x")
            << "openssl could not be started: x";
        QTest::newRow("openssl hangs")
            << notFinished(Outcome::Status::TimedOut,
                           "openssl did not finish within 30000 ms and was killed")
            << "openssl did not finish within 30000 ms and was killed";
    }
    void fetchFailures()
    {
        QFETCH(Outcome, outcome);
        QFETCH(QString, error);
        script(outcome);
        CertificateFetcher fetcher("ftp.example.org");
        QSignalSpy fetched(&fetcher, &CertificateFetcher::certificateFetched);
        QSignalSpy failed(&fetcher, &CertificateFetcher::errorOccurred);
        fetcher.fetchFTPSCertificate();
        QCOMPARE(fetched.size(), 0);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), error);
    }

    void uploadCommandLines_data()
    {
        QTest::addColumn<bool>("useCertificate");
        QTest::addColumn<QStringList>("tlsArguments");
        QTest::newRow("pinned TLS") << true << QStringList{"--ssl-reqd", "--cacert", "CERT"};
        QTest::newRow("plain FTP") << false << QStringList{};
    }
    void uploadCommandLines()
    {
        QFETCH(bool, useCertificate);
        QFETCH(QStringList, tlsArguments);
        const QString certificate = writeFile(m_sandbox->path(), "pin.pem", "x");
        tlsArguments.replaceInStrings("CERT", certificate);
        script(Outcome::finished(0));
        CertificateFetcher fetcher("h");
        QSignalSpy succeeded(&fetcher, &CertificateFetcher::uploadSuccessful);
        fetcher.proceedWithFTPSConnection("ftp://u:p@h/a.ddd", "/local/a.ddd", certificate,
                                          useCertificate);
        QCOMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests[0].program, "curl");
        // The login goes through standard input, never onto the command line.
        const QStringList expected =
            QStringList{"-v", "--show-error", "--no-progress-meter"} + tlsArguments +
            QStringList{"--ftp-create-dirs", "-T", "/local/a.ddd", "-K", "-", "ftp://h/a.ddd"};
        QCOMPARE(m_requests[0].arguments, expected);
        QCOMPARE(m_requests[0].input, QByteArray("user = \"u:p\"\n"));
        QCOMPARE(m_requests[0].timeoutMs, 30000);
        QCOMPARE(succeeded.size(), 1);
        QCOMPARE(succeeded[0][0].toInt(), 0);
    }

    void uploadFailures_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("error");
        QTest::addColumn<CertificateFetcher::Failure>("failure");
        QTest::newRow("certificate does not verify")
            << Outcome::finished(60, {}, "curl: (60) SSL certificate problem")
            << "Failed to connect using the provided certificate."
            << CertificateFetcher::Failure::CertificateRejected;
        QTest::newRow("login refused: trace without the password")
            << Outcome::finished(67, {},
                                 "> USER firma\r\n> PASS p@ss: 50%w\r\n< 530 Login incorrect.\r\n"
                                 "curl: (67) Access denied: 530\n")
            << "> USER firma\r\n> PASS <redacted>\r\n< 530 Login incorrect.\r\n"
               "curl: (67) Access denied: 530\n"
            << CertificateFetcher::Failure::Other;
        QTest::newRow("curl hangs")
            << notFinished(Outcome::Status::TimedOut,
                           "curl did not finish within 30000 ms and was killed")
            << "curl did not finish within 30000 ms and was killed\n"
            << CertificateFetcher::Failure::Other;
        QTest::newRow("curl missing")
            << notFinished(Outcome::Status::FailedToStart, "curl could not be started: x")
            << "curl could not be started: x\n"
            << CertificateFetcher::Failure::Other;
        QTest::newRow("name refused")
            << Outcome::finished(3, {}, "curl: (3) URL using bad/illegal format or missing URL\n")
            << "curl: (3) URL using bad/illegal format or missing URL\n"
            << CertificateFetcher::Failure::UrlRefused;
    }
    void uploadFailures()
    {
        QFETCH(Outcome, outcome);
        QFETCH(QString, error);
        QFETCH(CertificateFetcher::Failure, failure);
        const QString certificate = writeFile(m_sandbox->path(), "pin.pem", "x");
        script(outcome);
        CertificateFetcher fetcher("h");
        QSignalSpy succeeded(&fetcher, &CertificateFetcher::uploadSuccessful);
        QSignalSpy failed(&fetcher, &CertificateFetcher::errorOccurred);
        fetcher.proceedWithFTPSConnection("ftp://firma:p%40ss%3A%2050%25w@h/a.ddd", "/l/a.ddd",
                                          certificate, true);
        QCOMPARE(succeeded.size(), 0);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), error);
        QCOMPARE(failed[0][1].value<CertificateFetcher::Failure>(), failure);
    }

    // The worker acts on the kind alone, and the kind comes from curl's exit code: its output
    // carries the server's replies, which must steer nothing.
    void failureKindFromExitCodeOnly_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("curlOutput");
        QTest::addColumn<CertificateFetcher::Failure>("failure");
        QTest::newRow("bad URL") << 3
                                 << QByteArray(
                                        "curl: (3) URL using bad/illegal format or missing URL")
                                 << CertificateFetcher::Failure::UrlRefused;
        QTest::newRow("unmatched brace")
            << 3 << QByteArray("curl: (3) unmatched brace in URL position 7:")
            << CertificateFetcher::Failure::UrlRefused;
        QTest::newRow("directory refused")
            << 9 << QByteArray("curl: (9) Server denied you to change to the given directory")
            << CertificateFetcher::Failure::DirectoryDenied;
        QTest::newRow("login refused") << 67 << QByteArray("curl: (67) Access denied: 530")
                                       << CertificateFetcher::Failure::Other;
        QTest::newRow("server reply names the directory refusal")
            << 67 << QByteArray("< 530 Server denied you to change to the given directory\r\n")
            << CertificateFetcher::Failure::Other;
        QTest::newRow("server reply names the certificate failure")
            << 67 << QByteArray("< 530 Failed to connect using the provided certificate.\r\n")
            << CertificateFetcher::Failure::Other;
        QTest::newRow("server reply names a bad URL")
            << 18 << QByteArray("< 226 URL using bad/illegal format or missing URL\r\n")
            << CertificateFetcher::Failure::Other;
    }
    void failureKindFromExitCodeOnly()
    {
        QFETCH(int, exitCode);
        QFETCH(QByteArray, curlOutput);
        QFETCH(CertificateFetcher::Failure, failure);
        const QString certificate = writeFile(m_sandbox->path(), "pin.pem", "x");
        script(Outcome::finished(exitCode, {}, curlOutput));
        CertificateFetcher fetcher("h");
        QSignalSpy failed(&fetcher, &CertificateFetcher::errorOccurred);
        fetcher.proceedWithFTPSConnection("ftp://u:p@h/a.ddd", "/l/a.ddd", certificate, true);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][1].value<CertificateFetcher::Failure>(), failure);
    }

    // No command line of curl holds the password, plain or encoded; quotes and backslashes in
    // it are escaped for curl's configuration syntax.
    void passwordStaysOffTheCommandLine()
    {
        const QString certificate = writeFile(m_sandbox->path(), "pin.pem", "x");
        script(Outcome::finished(0));
        CertificateFetcher fetcher("h");
        fetcher.proceedWithFTPSConnection("ftp://u:a%22b%5Cc%20%40%3A@h/Fahrerdaten_2026/a.ddd",
                                          "/l/a.ddd", certificate, true);
        fetcher.testConnection("u", "a\"b\\c @:");
        QCOMPARE(m_requests.size(), 2);
        for (const ProcessRunner::Request& request : std::as_const(m_requests)) {
            const QString line = request.arguments.join(' ');
            QVERIFY2(!line.contains("a\"b") && !line.contains("a%22b"), qPrintable(line));
            QCOMPARE(request.input, QByteArray("user = \"u:a\\\"b\\\\c @:\"\n"));
        }
        QCOMPARE(m_requests[0].arguments.last(), "ftp://h/Fahrerdaten_2026/a.ddd");
    }

    // Checked before anything runs, also for a plain-FTP send.
    void missingCertificateFileStopsBeforeCurl_data()
    {
        QTest::addColumn<bool>("useCertificate");
        QTest::newRow("pinned") << true;
        QTest::newRow("plain") << false;
    }
    void missingCertificateFileStopsBeforeCurl()
    {
        QFETCH(bool, useCertificate);
        script(Outcome::finished(0));
        CertificateFetcher fetcher("h");
        QSignalSpy failed(&fetcher, &CertificateFetcher::errorOccurred);
        fetcher.proceedWithFTPSConnection("ftp://u:p@h/a.ddd", "/l/a.ddd", "/nowhere/pin.pem",
                                          useCertificate);
        QVERIFY(m_requests.isEmpty());
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), "CA file /nowhere/pin.pem does not exist");
    }

    void connectionTestEncodesCredentials()
    {
        script(Outcome::finished(67, {}, "> PASS p@ss:w\r\n< 530 Login incorrect.\r\n"));
        CertificateFetcher fetcher("ftp.example.org");
        QSignalSpy status(&fetcher, &CertificateFetcher::connectionStatus);
        logLines().clear();
        const auto previous = qInstallMessageHandler(collectLogMessage);
        const bool result = fetcher.testConnection("fir ma", "p@ss:w");
        qInstallMessageHandler(previous);

        QVERIFY(!result);
        QCOMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests[0].arguments,
                 QStringList({"-v", "--show-error", "--no-progress-meter", "--head", "-K", "-",
                              "ftp://ftp.example.org"}));
        QCOMPARE(m_requests[0].input, QByteArray("user = \"fir ma:p@ss:w\"\n"));
        QCOMPARE(status.size(), 1);
        QCOMPARE(status[0][0].toBool(), false);
        const QString log = logLines().join('\n');
        QVERIFY2(log.contains("Connection failed to connect:\n "), qPrintable(log));
        QVERIFY2(log.contains("530 Login incorrect"), qPrintable(log));
        QVERIFY2(!log.contains("p@ss:w"), qPrintable(log));
    }

    void saveCreatesTheMissingDataDirectory()
    {
        const QString path = trustedCertificatePath();
        QVERIFY(path.startsWith(m_sandbox->path()));
        QVERIFY(path.endsWith("/trusted_certificate.pem"));
        QVERIFY(!QDir(QFileInfo(path).absolutePath()).exists());
        saveTrustedCertificate("-----BEGIN CERTIFICATE-----\nA\n-----END CERTIFICATE-----\n");
        QCOMPARE(readFile(path), "-----BEGIN CERTIFICATE-----\nA\n-----END CERTIFICATE-----\n");
        saveTrustedCertificate("B\n");
        QCOMPARE(readFile(path), "B\n");
    }

    // The real programs against the real server.
    void realServerCertificateAndLogin()
    {
        if (!TestFtp::ensureRunning()) {
            QFAIL("FTP test server not available");
        }
        CertificateFetcher fetcher(TestFtp::address());
        QSignalSpy fetched(&fetcher, &CertificateFetcher::certificateFetched);
        QSignalSpy failed(&fetcher, &CertificateFetcher::errorOccurred);
        fetcher.fetchFTPSCertificate();
        QCOMPARE(failed.size(), 0);
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(fetched[0][0].toString().toUtf8(), TestFtp::servedCertificate());

        QVERIFY(fetcher.testConnection(TestFtp::kUser, TestFtp::kPassword));
        QVERIFY(fetcher.testConnection(TestFtp::kSpecialUser, TestFtp::kSpecialPassword));
        QVERIFY(!fetcher.testConnection(TestFtp::kUser, "wrong"));
        QVERIFY(!fetcher.testConnection(TestFtp::kUser, "x@example.org/"));
    }

    void realServerWithoutTlsYieldsNoCertificate()
    {
        // The real openssl with no server to talk to prints no certificate at all.
        CertificateFetcher fetcher("no-such-host.invalid");
        QSignalSpy failed(&fetcher, &CertificateFetcher::errorOccurred);
        fetcher.fetchFTPSCertificate();
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), "Failed to fetch the certificate.");
    }

    // While the real curl waits on a server that never answers, no process on the machine shows
    // the password on its command line, neither as typed nor percent-encoded.
    void passwordIsNotInAnyCommandLineWhileCurlRuns()
    {
        ProcessRunner::setReplacement({});
        QTcpServer hanging;
        QVERIFY(hanging.listen(QHostAddress::LocalHost));
        const QString server = QString("127.0.0.1:%1").arg(hanging.serverPort());
        const QString password = "Ge:heim @Wort%7\"x";
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(password));
        const QString certificate = writeFile(m_sandbox->path(), "pin.pem", "x");
        const QString local = writeFile(m_sandbox->path(), "a.ddd", "a");

        std::thread upload([&] {
            CertificateFetcher fetcher(server);
            fetcher.proceedWithFTPSConnection(
                QString("ftp://tachy:%1@%2/a.ddd").arg(encoded, server), local, certificate, false);
        });
        std::thread login([&] { CertificateFetcher(server).testConnection("tachy", password); });
        // Closing the connections ends both transfers, also when a check below fails.
        auto hangUp = qScopeGuard([&] {
            while (hanging.hasPendingConnections()) {
                hanging.nextPendingConnection()->abort();
            }
            hanging.close();
            upload.join();
            login.join();
        });

        // Both transfers are seen running before the check counts.
        bool uploadSeen = false;
        bool loginSeen = false;
        QStringList leaking;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QStringList lines = allCommandLines();
                for (const QString& line : lines) {
                    if (line.contains(password) || line.contains(encoded, Qt::CaseInsensitive)) {
                        leaking << line;
                    }
                    if (line.contains("curl") && line.contains(server)) {
                        uploadSeen = uploadSeen || line.contains("-T");
                        loginSeen = loginSeen || line.contains("--head");
                    }
                }
                return uploadSeen && loginSeen;
            }(),
            20000);
        for (int poll = 0; poll < 10; ++poll) {
            for (const QString& line : allCommandLines()) {
                if (line.contains(password) || line.contains(encoded, Qt::CaseInsensitive)) {
                    leaking << line;
                }
            }
            QTest::qWait(50);
        }
        hangUp.dismiss();
        while (hanging.hasPendingConnections()) {
            hanging.nextPendingConnection()->abort();
        }
        hanging.close();
        upload.join();
        login.join();
        leaking.removeDuplicates();
        QVERIFY2(leaking.isEmpty(), qPrintable(leaking.join('\n')));
    }

private:
    // The command line of every process this account can read, arguments joined by spaces.
    static QStringList allCommandLines()
    {
        QStringList lines;
        const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& pid : pids) {
            bool numeric = false;
            pid.toInt(&numeric);
            QFile file("/proc/" + pid + "/cmdline");
            if (!numeric || !file.open(QIODevice::ReadOnly)) {
                continue;
            }
            QByteArray line = file.readAll();
            line.replace('\0', ' ');
            lines << QString::fromLocal8Bit(line);
        }
        return lines;
    }

    void script(const Outcome& outcome)
    {
        ProcessRunner::setReplacement([this, outcome](const ProcessRunner::Request& request) {
            m_requests << request;
            return outcome;
        });
    }

    std::unique_ptr<UploadSandbox> m_sandbox;
    QList<ProcessRunner::Request> m_requests;
};

QTEST_GUILESS_MAIN(TestCertificateFetcher)
#include "test_certificatefetcher.moc"
