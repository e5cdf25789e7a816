// Pure text handling of the upload: URL parts, redaction, user messages, PEM extraction.
#include "certificatefetcher.h"
#include "clock.h"
#include "redaction.h"
#include "uploadfixture.h"
#include "uploadmessages.h"
#include "uploadurl.h"

#include <QSettings>
#include <QTest>

#include "programidentity.h"

using namespace tachyra;

class TestUploadTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useProgramIdentity(); }

    void urlEscape_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("unreserved stay") << "Az09-._~"
                                         << "Az09-._~";
        QTest::newRow("at and colon") << "p@ss:word"
                                      << "p%40ss%3Aword";
        QTest::newRow("space percent slash") << "a b%c/d"
                                             << "a%20b%25c%2Fd";
        QTest::newRow("umlaut as UTF-8, upper-case hex") << "Mü"
                                                         << "M%C3%BC";
        QTest::newRow("braces and brackets") << "{[x]}"
                                             << "%7B%5Bx%5D%7D";
        QTest::newRow("empty") << ""
                               << "";
    }
    void urlEscape()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(::urlEscape(text), escaped);
    }

    void composeUploadUrl_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("yearDirectory");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("url");
        QTest::newRow("year directory") << "firma"
                                        << "geheim"
                                        << "ftp.example.org"
                                        << "Fahrerdaten_2026"
                                        << "C_20260101_0800_A_B_1.ddd"
                                        << "ftp://firma:geheim@ftp.example.org/Fahrerdaten_2026/"
                                           "C_20260101_0800_A_B_1.ddd";
        QTest::newRow("login directory") << "firma"
                                         << "geheim"
                                         << "ftp.example.org"
                                         << ""
                                         << "x.ddd"
                                         << "ftp://firma:geheim@ftp.example.org/x.ddd";
        QTest::newRow("separators inside parts are encoded")
            << "fir:ma"
            << "p@ss:/w"
            << "host:2121"
            << "Fahrerdaten_2026"
            << "a b.ddd"
            << "ftp://fir%3Ama:p%40ss%3A%2Fw@host:2121/Fahrerdaten_2026/a%20b.ddd";
        QTest::newRow("IPv6 with port, brackets kept") << "firma"
                                                       << "geheim"
                                                       << "[::1]:2121"
                                                       << ""
                                                       << "x.ddd"
                                                       << "ftp://firma:geheim@[::1]:2121/x.ddd";
        QTest::newRow("name with trailing dot") << "firma"
                                                << "geheim"
                                                << "ftp.example.org."
                                                << ""
                                                << "x.ddd"
                                                << "ftp://firma:geheim@ftp.example.org./x.ddd";
    }
    void composeUploadUrl()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, server);
        QFETCH(QString, yearDirectory);
        QFETCH(QString, fileName);
        QFETCH(QString, url);
        QCOMPARE(::composeUploadUrl(user, password, server, yearDirectory, fileName), url);
    }

    // Only a line curl wrote itself counts; the server's replies ("< ") can say anything.
    void curlSentMakeDirectory_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("sent");
        QTest::newRow("MKD sent") << QByteArray("> CWD F_2026\r\n< 550 No\r\n> MKD F_2026\r\n"
                                                "< 257 Created\r\n")
                                  << true;
        QTest::newRow("directory there") << QByteArray("> CWD F_2026\r\n< 250 OK\r\n") << false;
        QTest::newRow("server text mentions MKD")
            << QByteArray("< 220-> MKD F_2026\r\n< 220 Welcome\r\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void curlSentMakeDirectory()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, sent);
        QCOMPARE(::curlSentMakeDirectory(output), sent);
    }

    // An address the parser refuses never reaches curl as a URL.
    void composeUploadUrlRefusesAnInvalidAddress()
    {
        QVERIFY_THROWS_EXCEPTION(InvalidServerAddress,
                                 ::composeUploadUrl("u", "p", "127.0.0.1:99999", "", "x.ddd"));
        QVERIFY_THROWS_EXCEPTION(InvalidServerAddress, composeServerUrl("u", "p", "a/b"));
    }

    // The year is taken per URL, so files sent after midnight on New Year's Eve go into the
    // new year's directory; settings are read afresh for every URL.
    void buildUploadUrlFollowsClockAndSettings()
    {
        UploadSandbox sandbox;
        QVERIFY(sandbox.isValid());
        sandbox.configure("firma", "p@ss", "ftp.example.org");
        {
            Clock::ScopedOverride clock(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)));
            QCOMPARE(buildUploadUrl("a.ddd", true),
                     "ftp://firma:p%40ss@ftp.example.org/Fahrerdaten_2026/a.ddd");
        }
        {
            Clock::ScopedOverride clock(QDateTime(QDate(2027, 1, 1), QTime(0, 0, 1)));
            QCOMPARE(buildUploadUrl("a.ddd", true),
                     "ftp://firma:p%40ss@ftp.example.org/Fahrerdaten_2027/a.ddd");
            QCOMPARE(buildUploadUrl("a.ddd", false), "ftp://firma:p%40ss@ftp.example.org/a.ddd");
            QSettings().setValue("upload/user", "neu");
            QCOMPARE(buildUploadUrl("a.ddd", false), "ftp://neu:p%40ss@ftp.example.org/a.ddd");
        }
    }

    void redactPassword_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("redacted");
        QTest::newRow("curl PASS line")
            << "> USER firma\r\n> PASS geheim\r\n< 230 Login successful.\r\n"
            << "geheim"
            << "> USER firma\r\n> PASS <redacted>\r\n< 230 Login successful.\r\n";
        QTest::newRow("encoded in upload URL")
            << "used url: ftp://firma:p%40ss%3A%2050%25w@host/Fahrerdaten_2026/a.ddd"
            << "p@ss: 50%w"
            << "used url: ftp://firma:<redacted>@host/Fahrerdaten_2026/a.ddd";
        QTest::newRow("raw in test URL with at sign") << "ftp://firma:p@ss@host"
                                                      << "p@ss"
                                                      << "ftp://firma:<redacted>@host";
        QTest::newRow("lower-case hex") << "x p%40ss%3a y"
                                        << "p@ss:"
                                        << "x <redacted> y";
        QTest::newRow("plain log line") << "user: firma, password: geheim"
                                        << "geheim"
                                        << "user: firma, password: <redacted>";
        QTest::newRow("PASS line of another password is hidden too") << "> PASS alt\n"
                                                                     << "neu"
                                                                     << "> PASS <redacted>\n";
        QTest::newRow("URL password hidden even when unknown") << "ftp://firma:unbekannt@host/x"
                                                               << ""
                                                               << "ftp://firma:<redacted>@host/x";
        QTest::newRow("nothing to hide") << "curl: (9) Server denied you to change to the given "
                                            "directory"
                                         << "geheim"
                                         << "curl: (9) Server denied you to change to the given "
                                            "directory";
        QTest::newRow("every occurrence") << "geheim geheim"
                                          << "geheim"
                                          << "<redacted> <redacted>";
    }
    void redactPassword()
    {
        QFETCH(QString, text);
        QFETCH(QString, password);
        QFETCH(QString, redacted);
        QCOMPARE(::redactPassword(text, password), redacted);
    }

    void userMessageForUploadError_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        const QString noRoute =
            "Keine Verbindung zum Server. \nPrüfen sie Ihre Internetverbindung.";
        const QString login = "Ihre FTP Zugangsdaten sind falsch, bitte prüfen Sie ihre FTP "
                              "Zugangsdaten im Fenster Einstellungen.";
        QTest::newRow("no route") << "uploading files failed: * connect to 10.0.0.1 port 21 "
                                     "failed: No route to host\ncurl: (7) Failed to connect"
                                  << noRoute;
        QTest::newRow("login refused inside trace")
            << "uploading files failed: > PASS <redacted>\r\n< 530 Login incorrect.\r\n"
               "curl: (67) Access denied: 530"
            << login;
        QTest::newRow("another server's login reply")
            << "uploading files failed: < 530 Login authentication failed\r\n"
               "curl: (67) Access denied: 530"
            << login;
        QTest::newRow("first rule wins") << "No route to host ... 530 Login incorrect" << noRoute;
        QTest::newRow("case matters") << "no route to host"
                                      << "no route to host";
        QTest::newRow("other text unchanged") << "FTP not configured"
                                              << "FTP not configured";
    }
    void userMessageForUploadError()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(::userMessageForUploadError(message), shown);
    }

    void extractCertificates_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("certificate");
        QTest::newRow("one block amid the handshake")
            << "CONNECTED(00000003)\n---\nServer certificate\n-----BEGIN CERTIFICATE-----\n"
               "MIIB\nAAAA\n-----END CERTIFICATE-----\nsubject=CN = localhost\n"
            << "-----BEGIN CERTIFICATE-----\nMIIB\nAAAA\n-----END CERTIFICATE-----\n";
        QTest::newRow("CRLF line ends")
            << "x\r\n-----BEGIN CERTIFICATE-----\r\nMIIB\r\n-----END CERTIFICATE-----\r\ny\r\n"
            << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
        QTest::newRow("several blocks in order")
            << "-----BEGIN CERTIFICATE-----\nONE\n-----END CERTIFICATE-----\n"
               "depth=1\n-----BEGIN CERTIFICATE-----\nTWO\n-----END CERTIFICATE-----\n"
            << "-----BEGIN CERTIFICATE-----\nONE\n-----END CERTIFICATE-----\n"
               "-----BEGIN CERTIFICATE-----\nTWO\n-----END CERTIFICATE-----\n";
        QTest::newRow("both markers on one line")
            << "a\n-----BEGIN CERTIFICATE-----MIIB-----END CERTIFICATE-----\nb\n"
            << "-----BEGIN CERTIFICATE-----MIIB-----END CERTIFICATE-----\n";
        QTest::newRow("no certificate (server without TLS)")
            << "CONNECTED(00000003)\ndidn't find starttls in server response\n"
            << "";
        QTest::newRow("empty output") << ""
                                      << "";
        QTest::newRow("unterminated block runs to the end")
            << "-----BEGIN CERTIFICATE-----\nMIIB"
            << "-----BEGIN CERTIFICATE-----\nMIIB\n";
    }
    void extractCertificates()
    {
        QFETCH(QString, output);
        QFETCH(QString, certificate);
        QCOMPARE(::extractCertificates(output), certificate);
    }
};

QTEST_GUILESS_MAIN(TestUploadTexts)
#include "test_uploadtexts.moc"
