#include "installation.h"
#include "installerstarter.h"
#include "processrunner.h"
#include "update.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <stdexcept>
#include <sys/stat.h>

using tachyra::Update;

namespace {

const QByteArray kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

mode_t modeOf(const QString& path)
{
    struct stat info
    {};
    lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

} // namespace

class TestUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Parsing logs every manifest; keep the output readable.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    }

    void accepted_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("sha256");
        const QByteArray head = "Tachyra update manifest version 1\n";
        QTest::newRow("four lines, no final line feed")
            << head + "4.20\nhttps://u.example/t_4.20.deb\n" + kDigest << QByteArray("4.20")
            << QByteArray("https://u.example/t_4.20.deb") << kDigest;
        QTest::newRow("lines after the fourth ignored")
            << head + "5.0\nhttps://u.example/a.deb\n" + kDigest + "\nextra\n\n"
            << QByteArray("5.0") << QByteArray("https://u.example/a.deb") << kDigest;
        QTest::newRow("anything after the format prefix")
            << "Tachyra update manifest version \n4.19\nhttps://u.example/a.deb\n" + kDigest + "\n"
            << QByteArray("4.19") << QByteArray("https://u.example/a.deb") << kDigest;
        QTest::newRow("upper-case digest stored lower")
            << head + "4.20\nhttps://u.example/a.deb\n" + kDigest.toUpper() << QByteArray("4.20")
            << QByteArray("https://u.example/a.deb") << kDigest;
        QTest::newRow("empty version")
            << head + "\nhttps://u.example/a.deb\n" + kDigest << QByteArray()
            << QByteArray("https://u.example/a.deb") << kDigest;
        QTest::newRow("tolerant URL")
            << head + "4.20\nhttps://u.example/a b.deb\n" + kDigest << QByteArray("4.20")
            << QByteArray("https://u.example/a%20b.deb") << kDigest;
        // Carriage returns stay: such a digest can never match a computed one.
        QTest::newRow("CRLF, digest line ends with CR LF")
            << "Tachyra update manifest version 1\r\n4.20\r\nhttps://u.example/a.deb\r\n" +
                   kDigest + "\r\n"
            << QByteArray("4.20\r") << QByteArray("https://u.example/a.deb%0D") << kDigest + "\r";
        QTest::newRow("CRLF, digest line last")
            << "Tachyra update manifest version 1\r\n4.20\r\nhttps://u.example/a.deb\r\n" + kDigest
            << QByteArray("4.20\r") << QByteArray("https://u.example/a.deb%0D") << kDigest;
    }

    void accepted()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, sha256);
        const Update update(manifest);
        QCOMPARE(update.version, version);
        QCOMPARE(update.url.toEncoded(), url);
        QCOMPARE(update.sha256, sha256);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("message");
        const QString tooShort =
            "Failed to check for updates: Update manifest was not at least 4 lines long";
        const QString format =
            "Failed to check for updates: Update manifest had invalid format, first line: ";
        QTest::newRow("empty") << QByteArray() << tooShort;
        QTest::newRow("three lines")
            << QByteArray("Tachyra update manifest version 1\n4.20\nhttps://a") << tooShort;
        QTest::newRow("three lines, final line feed")
            << QByteArray("Tachyra update manifest version 1\n4.20\nhttps://a\n") << tooShort;
        QTest::newRow("first letter in lower case")
            << "tachyra update manifest version 1\n4.20\nhttps://a\n" + kDigest
            << format + "tachyra update manifest version 1";
        QTest::newRow("prefix without its blank")
            << "Tachyra update manifest version\n4.20\nhttps://a\n" + kDigest
            << format + "Tachyra update manifest version";
        QTest::newRow("leading blank")
            << " Tachyra update manifest version 1\n4.20\nhttps://a\n" + kDigest
            << format + " Tachyra update manifest version 1";
    }

    void refused()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, message);
        try {
            Update update(manifest);
            QFAIL("accepted a malformed manifest");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
    }

    void newer_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("newer");
        QTest::newRow("4.19") << QByteArray("4.19") << false;
        QTest::newRow("4.20") << QByteArray("4.20") << true;
        QTest::newRow("4.2 (minor 2)") << QByteArray("4.2") << false;
        QTest::newRow("5.0") << QByteArray("5.0") << true;
        QTest::newRow("3.99") << QByteArray("3.99") << false;
        QTest::newRow("4.19.1 (read as 4.19)") << QByteArray("4.19.1") << false;
        QTest::newRow("4.20.1") << QByteArray("4.20.1") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("5 (major and minor 5)") << QByteArray("5") << true;
        QTest::newRow("4 (major and minor 4)") << QByteArray("4") << false;
        QTest::newRow("4.019") << QByteArray("4.019") << false;
        QTest::newRow("leading blanks") << QByteArray("  4. 20") << true;
        QTest::newRow("carriage return") << QByteArray("4.20\r") << true;
        QTest::newRow("4.19 with carriage return") << QByteArray("4.19\r") << false;
        QTest::newRow("letters") << QByteArray("x.y") << false;
        QTest::newRow("negative major") << QByteArray("-5.30") << false;
        QTest::newRow("signed minor") << QByteArray("4.+20") << true;
        QTest::newRow("huge major saturates") << QByteArray("99999999999999999999.0") << true;
        QTest::newRow("huge negative minor") << QByteArray("4.-99999999999999999999") << false;
    }

    void newer()
    {
        QFETCH(QByteArray, version);
        QFETCH(bool, newer);
        const Update update("Tachyra update manifest version 1\n" + version + "\nhttps://a\n" +
                            kDigest);
        QCOMPARE(update.isUpdateNewer(), newer);
    }

    void atoiValue_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("blanks, digits, rest") << QByteArray(" \t\n\v\f\r42abc") << 42;
        QTest::newRow("minus") << QByteArray("-7") << -7;
        QTest::newRow("plus") << QByteArray("+3") << 3;
        QTest::newRow("sign alone") << QByteArray("-") << 0;
        QTest::newRow("two signs") << QByteArray("+-3") << 0;
        QTest::newRow("int max") << QByteArray("2147483647") << INT_MAX;
        QTest::newRow("over int max") << QByteArray("2147483648") << INT_MAX;
        QTest::newRow("int min") << QByteArray("-2147483648") << INT_MIN;
        QTest::newRow("under int min") << QByteArray("-99999999999999999999") << INT_MIN;
        QTest::newRow("embedded NUL") << QByteArray("12\0"
                                                    "34",
                                                    5)
                                      << 12;
    }

    void atoiValue()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, value);
        QCOMPARE(tachyra::atoiValue(text), value);
    }

    void installerFileNames()
    {
        const QRegularExpression pattern("^Tachyra_Installer_[0-9A-Za-z]{16}\\.deb$");
        QRandomGenerator random(42);
        QSet<QChar> seen;
        QSet<QString> names;
        for (int i = 0; i < 2000; ++i) {
            const QString name = tachyra::installation::installerFileName(random);
            QVERIFY2(pattern.match(name).hasMatch(), qPrintable(name));
            for (QChar c : name.mid(18, 16))
                seen.insert(c);
            names.insert(name);
        }
        QCOMPARE(seen.size(), 62);
        QCOMPARE(names.size(), 2000);
    }

    void installCommand_data()
    {
        QTest::addColumn<QString>("pkexec");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        const QString file = "/home/u/.cache/TVX/Tachyra/Updates/Tachyra_Installer_a.deb";
        QTest::newRow("pkexec present")
            << "/usr/bin/pkexec"
            << "pkexec" << QStringList{"apt-get", "install", "-y", "--reinstall", file};
        QTest::newRow("no pkexec") << ""
                                   << "xdg-open" << QStringList{file};
    }

    void installCommand()
    {
        QFETCH(QString, pkexec);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        const auto command = tachyra::installation::installCommand(
            "/home/u/.cache/TVX/Tachyra/Updates/Tachyra_Installer_a.deb",
            [&](const QString& name) { return name == "pkexec" ? pkexec : QString(); });
        QCOMPARE(command.program, program);
        QCOMPARE(command.arguments, arguments);
    }

    // The real start, without a replacement: a program that exists starts, one that does not
    // is reported, so the dialog can say "Updater process is not running!".
    void realInstallerStart()
    {
        tachyra::ProcessRunner::setReplacement({});
        QTemporaryDir dir;
        const QString marker = dir.filePath("started");
        QVERIFY(tachyra::startInstaller("touch", {marker}));
        QTRY_VERIFY(QFile::exists(marker));
        QVERIFY(!tachyra::startInstaller(dir.filePath("no-such-program"), {}));
    }

    // The installer folder is ours alone: made 0700, tightened when looser, refused when it is a
    // link or not a folder.
    void privateInstallerFolder()
    {
        QTemporaryDir cache;
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        const QString folder = tachyra::installation::privateInstallerFolder();
        QCOMPARE(folder, base + "/Updates");
        QCOMPARE(modeOf(folder), mode_t(0700));

        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther));
        QCOMPARE(tachyra::installation::privateInstallerFolder(), folder);
        QCOMPARE(modeOf(folder), mode_t(0700));

        QVERIFY(QDir(folder).removeRecursively());
        QTemporaryDir elsewhere;
        QVERIFY(QFile::link(elsewhere.path(), folder));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 tachyra::installation::privateInstallerFolder());
        QVERIFY(QFile::remove(folder));
        QFile plain(folder);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 tachyra::installation::privateInstallerFolder());
        qunsetenv("XDG_CACHE_HOME");
    }
};

QTEST_GUILESS_MAIN(TestUpdate)
#include "test_update.moc"
