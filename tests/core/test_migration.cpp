/*
 * Tests migrateUserData(), which moves a legacy folder's archive files and the old access file
 * into the current archive and settings. The access file holds "address;user;password", which
 * becomes the settings keys upload/addr, upload/user and upload/pass; the file and the legacy
 * folder are then removed. init() gives every test a fresh portable working directory and captures
 * all log output into g_log with a bare message pattern, so tests can count exact lines. A failure
 * must stop before anything is removed, leaving the data for a later start. A second run after
 * finished work only logs that nothing is left.
 */
#include "archive.h"
#include "migration.h"
#include "storage.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include "logcapture.h"
#include "portableworkdir.h"
#include "testfiles.h"

#include "programidentity.h"

using namespace tachyra;

namespace {

// Shared with collectLogMessage(); init() clears it before installing that handler, so each test
// sees only its own lines.
QStringList& g_log = logLines();

void writeFile(const QString& path, const QByteArray& content)
{
    QVERIFY(writeTestFile(path, content));
}

QByteArray readFile(const QString& path)
{
    return readTestFile(path);
}

} // namespace

// Each test runs in portable mode in a fresh working directory: settings, archive and config
// directory are its own, and the legacy directory is a sub-folder "legacy".
class TestMigration : public QObject
{
    Q_OBJECT

private:
    // Lies inside the working directory and exists only once a test writes into it.
    QString legacy() const { return m_dir->path() + "/legacy"; }
    // The access file of earlier versions is looked for beside the settings file only.
    QString confFile() const { return m_dir->path() + "/config/TVX/config.conf"; }
    // Counts lines that equal the text exactly; logged() below only needs a line to start with it.
    int logCount(const QString& line) const { return static_cast<int>(g_log.count(line)); }
    bool logged(const QString& start) const
    {
        return std::any_of(g_log.cbegin(), g_log.cend(),
                           [&](const QString& line) { return line.startsWith(start); });
    }

    std::unique_ptr<PortableWorkDir> m_dir;

private slots:
    void initTestCase()
    {
        useProgramIdentity();
        // The bare message pattern makes captured lines plain text, comparable with exact strings.
        qSetMessagePattern("%{message}");
    }

    void init()
    {
        m_dir = std::make_unique<PortableWorkDir>();
        QVERIFY(m_dir->isValid());
        g_log.clear();
        qInstallMessageHandler(collectLogMessage);
    }

    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        m_dir.reset();
    }

    void nothingToMigrateOnlyLogs()
    {
        migrateUserData(QDir(legacy()));
        // With no legacy folder and no access file, each step logs its skip once and nothing is
        // created.
        QCOMPARE(logCount("No source directory found, skipping non-FTP-config migration"), 1);
        QCOMPARE(logCount("Old FTP config location does not exist, not moving"), 1);
        QCOMPARE(logCount("Old FTP config format does not exist, not migrating"), 1);
        QVERIFY(QSettings().allKeys().isEmpty());
        QVERIFY(QDir(archiveGetDirectory()).isEmpty());
    }

    void legacyFtpFileIsSplitAsIs_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The content is split at ";" without trimming; only the first three pieces count, and
        // missing pieces are empty.
        QTest::addColumn<QStringList>("expected"); // address, user, password

        QTest::newRow("three pieces")
            << QByteArray("server;user;secret") << QStringList{"server", "user", "secret"};
        // The final line feed stays part of the password, while a Windows line end is first
        // reduced to a plain line feed.
        QTest::newRow("final line feed belongs to the password")
            << QByteArray("server;user;secret\n") << QStringList{"server", "user", "secret\n"};
        QTest::newRow("windows line end is normalised")
            << QByteArray("server;user;secret\r\n") << QStringList{"server", "user", "secret\n"};
        // " server ; user;;x" gives " server ", " user" and an empty password; "x" is a fourth
        // piece and is dropped.
        QTest::newRow("nothing trimmed")
            << QByteArray(" server ; user;;x") << QStringList{" server ", " user", ""};
        QTest::newRow("further pieces ignored")
            << QByteArray("s;u;pw1234;extra;more") << QStringList{"s", "u", "pw1234"};
        QTest::newRow("utf-8") << QByteArray("ftp.example;Jürgen;päss")
                               << QStringList{"ftp.example", "Jürgen", "päss"};
        QTest::newRow("short: missing pieces are empty")
            << QByteArray("server;user") << QStringList{"server", "user", ""};
    }

    void legacyFtpFileIsSplitAsIs()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        writeFile(legacy() + "/config.conf", content);

        migrateUserData(QDir(legacy()));

        QSettings settings;
        QCOMPARE(settings.value("upload/addr").toString(), expected[0]);
        QCOMPARE(settings.value("upload/user").toString(), expected[1]);
        QCOMPARE(settings.value("upload/pass").toString(), expected[2]);
        // After conversion the access file and the legacy folder are gone, and the password
        // appears in the log only as "<redacted>".
        QVERIFY(!QFile::exists(confFile()));
        QVERIFY(!QDir(legacy()).exists());
        QVERIFY(logged("Upload Pass: <redacted>"));
        // Checked only when a password exists, because every line contains the empty string;
        // trimmed so that "secret\n" is searched as "secret".
        if (!expected[2].isEmpty()) {
            for (const QString& line : std::as_const(g_log)) {
                QVERIFY2(!line.contains(expected[2].trimmed()), qPrintable(line));
            }
        }
    }

    // The configuration directory may be shared with other programs (~/.config): a file there
    // without any ";" is left alone and the stored access data stays as it is.
    void foreignConfigFileIsLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("another program's settings") << QByteArray("theme=dark\nfont=mono\n");
        // None of these contents holds a ";", so none is taken as access data and the stored
        // values must survive.
        QTest::newRow("server only") << QByteArray("server");
        QTest::newRow("empty file") << QByteArray();
    }

    void foreignConfigFileIsLeftAlone()
    {
        QFETCH(QByteArray, content);
        {
            QSettings settings;
            settings.setValue("upload/addr", "ftp.example");
            settings.setValue("upload/user", "driver");
            settings.setValue("upload/pass", "secret");
        }
        writeFile(confFile(), content);

        migrateUserData(QDir(legacy()));

        QSettings settings;
        QCOMPARE(settings.value("upload/addr").toString(), QString("ftp.example"));
        QCOMPARE(settings.value("upload/user").toString(), QString("driver"));
        QCOMPARE(settings.value("upload/pass").toString(), QString("secret"));
        QCOMPARE(readFile(confFile()), content);
        QVERIFY(!logged("Migration OK"));
    }

    // Outside portable mode the configuration directory is the shared ~/.config: its
    // "config.conf" belongs to some other program, whatever it holds, and is never read or
    // deleted; only ~/.config/TVX/config.conf is ours.
    void sharedConfigDirectoryIsNotOurs_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("ours");
        QTest::newRow("shared folder") << ".config/config.conf" << false;
        QTest::newRow("organisation folder") << ".config/TVX/config.conf" << true;
    }

    void sharedConfigDirectoryIsNotOurs()
    {
        QFETCH(QString, relative);
        QFETCH(bool, ours);
        // A user home in normal mode: no ".portable" in the working directory, settings in
        // $XDG_CONFIG_HOME/TVX as Qt puts them by default.
        m_dir.reset();
        QTemporaryDir home;
        const QString previousDir = QDir::currentPath();

        const QString config = home.path() + "/.config";
        const bool xdgWasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        const QByteArray previousXdg = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        QVERIFY(QDir::setCurrent(home.path()));
        QVERIFY(!isPortable());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // Confirms that the configuration location really is the temporary one before anything is
        // written.
        QCOMPARE(QStandardPaths::standardLocations(QStandardPaths::ConfigLocation).value(0),
                 config);
        {
            QSettings settings;
            settings.setValue("upload/addr", "ftp.example");
            settings.setValue("upload/user", "driver");
            settings.setValue("upload/pass", "secret");
        }
        // The content has ";" pieces, so it would be converted if it were read; the shared-folder
        // row shows that it is not.
        const QByteArray content("other;program's;data\n");
        writeFile(home.path() + "/" + relative, content);

        migrateUserData(QDir(home.path() + "/legacy"));

        QSettings settings;
        const QStringList stored{settings.value("upload/addr").toString(),
                                 settings.value("upload/user").toString(),
                                 settings.value("upload/pass").toString()};
        if (ours) {
            // In the organisation folder the file is converted as usual, with the trailing line
            // feed kept in the password, and then removed.
            QCOMPARE(stored, (QStringList{"other", "program's", "data\n"}));
            QVERIFY(!QFile::exists(home.path() + "/" + relative));
        } else {
            QCOMPARE(stored, (QStringList{"ftp.example", "driver", "secret"}));
            QCOMPARE(readFile(home.path() + "/" + relative), content);
            QCOMPARE(logCount("Old FTP config format does not exist, not migrating"), 1);
        }
        // Puts back the previous directory and XDG_CONFIG_HOME, or unsets the variable if it was
        // unset before.
        QDir::setCurrent(previousDir);
        if (xdgWasSet) {
            qputenv("XDG_CONFIG_HOME", previousXdg);
        } else {
            qunsetenv("XDG_CONFIG_HOME");
        }
    }

    void fullLegacyDirectoryIsMigrated()
    {
        // Arbitrary binary bytes, including a NUL, with an explicit length, so the archive copy
        // must be byte-exact.
        const QByteArray first("\x76\x01\x00\x02\xff", 5);
        writeFile(legacy() + "/Archiv/C_20200101_1200_A_B_1.ddd", first);
        writeFile(legacy() + "/Archiv/C_20200102_1300_C_D_2.ddd", "second");
        writeFile(legacy() + "/config.conf", "ftp.example;driver;secret");

        migrateUserData(QDir(legacy()));

        const QString archive = archiveGetDirectory();
        QCOMPARE(readFile(archive + "/C_20200101_1200_A_B_1.ddd"), first);
        QCOMPARE(readFile(archive + "/C_20200102_1300_C_D_2.ddd"), QByteArray("second"));
        QSettings settings;
        QCOMPARE(settings.value("upload/addr").toString(), QString("ftp.example"));
        QCOMPARE(settings.value("upload/user").toString(), QString("driver"));
        QCOMPARE(settings.value("upload/pass").toString(), QString("secret"));
        QVERIFY(!QFile::exists(confFile()));
        QVERIFY(!QDir(legacy()).exists());
        // Two "Migration OK" lines here, against one when only an empty legacy folder or only the
        // access file in the configuration folder is found.
        QCOMPARE(logCount("Migration OK"), 2);
        QVERIFY(logged("Migrated "));
        QVERIFY(!logged("Migration failed:"));

        // The next start finds nothing left to do.
        g_log.clear();
        // With the legacy folder gone, a second run only logs that there is nothing to do.
        migrateUserData(QDir(legacy()));
        QCOMPARE(logCount("No source directory found, skipping non-FTP-config migration"), 1);
        QCOMPARE(logCount("Migration OK"), 0);
    }

    void emptyLegacyDirectoryIsRemoved()
    {
        QVERIFY(QDir().mkpath(legacy()));
        migrateUserData(QDir(legacy()));
        QVERIFY(!QDir(legacy()).exists());
        // An empty legacy folder is still removed and logged with the exact line "Removed".
        QCOMPARE(logCount("Removed"), 1);
        QCOMPARE(logCount("Migration OK"), 1);
        QVERIFY(QSettings().allKeys().isEmpty());
    }

    void existingArchiveFileStopsAndKeepsLegacyData()
    {
        writeFile(legacy() + "/Archiv/a.ddd", "legacy a");
        writeFile(legacy() + "/Archiv/b.ddd", "legacy b");
        writeFile(legacy() + "/Archiv/c.ddd", "legacy c");
        // The archive already holds a b.ddd, so copying the legacy one must fail instead of
        // overwriting it.
        writeFile(archiveGetDirectory() + "/b.ddd", "current b");

        migrateUserData(QDir(legacy()));

        // The expectations assume a, b and c are handled in that order: one "Failed to migrate
        // file" line, then a stop with a note that the program continues.
        QVERIFY(logged("Migration failed:"));
        QCOMPARE(g_log.filter("Failed to migrate file").size(), 1);
        QVERIFY(
            g_log.filter("Migration failed:").first().endsWith(", continuing without migration"));
        // Copied before the stop, untouched, not copied after it; nothing removed.
        QCOMPARE(readFile(archiveGetDirectory() + "/a.ddd"), QByteArray("legacy a"));
        QCOMPARE(readFile(archiveGetDirectory() + "/b.ddd"), QByteArray("current b"));
        QVERIFY(!QFile::exists(archiveGetDirectory() + "/c.ddd"));
        QCOMPARE(readFile(legacy() + "/Archiv/c.ddd"), QByteArray("legacy c"));
        QCOMPARE(logCount("Removing old directory"), 0);
    }

    void legacyFtpFileThatCannotBeCopiedStopsBeforeRemoval()
    {
        writeFile(legacy() + "/Archiv/a.ddd", "legacy a");
        writeFile(legacy() + "/config.conf", "legacy;user;pass");
        writeFile(confFile(), "newer;user2;pass2"); // the copy must not replace it

        migrateUserData(QDir(legacy()));

        QCOMPARE(g_log.filter("Migration failed:").size(), 2); // step 4, then the final FTP step
        QVERIFY(logged("Migration failed: Failed to move FTP config"));
        // The access file could not be moved, so nothing is removed: both access files keep their
        // content, the archive file is already copied and no password is stored.
        QCOMPARE(logCount("Removing old directory"), 0);
        QCOMPARE(readFile(legacy() + "/config.conf"), QByteArray("legacy;user;pass"));
        QCOMPARE(readFile(confFile()), QByteArray("newer;user2;pass2"));
        QCOMPARE(readFile(archiveGetDirectory() + "/a.ddd"), QByteArray("legacy a"));
        QVERIFY(!QSettings().contains("upload/pass"));
    }

    void accessFileStaysWhenSettingsCannotBeWritten()
    {
        writeFile(legacy() + "/config.conf", "host;name;word");
        const QString settingsFile = m_dir->path() + "/config/TVX/Tachyra.ini";
        // A folder in the place of the settings file makes writing the settings fail.
        QVERIFY(QDir().mkpath(settingsFile)); // a folder where the settings file goes

        migrateUserData(QDir(legacy()));

        QVERIFY(logged("Migration failed:"));
        QCOMPARE(readFile(legacy() + "/config.conf"), QByteArray("host;name;word"));
        // The access file has been copied into the configuration folder, while the legacy original
        // stays where it was.
        QCOMPARE(readFile(confFile()), QByteArray("host;name;word"));
        // The mask keeps the owner, group and other bits and drops Qt's separate user bits, so the
        // copy must be readable and writable by its owner only.
        QCOMPARE(QFile::permissions(confFile()) & QFileDevice::Permissions(0x7077),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        // Once the settings can be written, the next start finishes the job.
        QVERIFY(QDir().rmdir(settingsFile));
        g_log.clear();
        // The rerun stores the password and removes both the copied access file and the legacy
        // folder.
        migrateUserData(QDir(legacy()));
        QVERIFY(!logged("Migration failed:"));
        QCOMPARE(QSettings().value("upload/pass").toString(), QString("word"));
        QVERIFY(!QFile::exists(confFile()));
        QVERIFY(!QDir(legacy()).exists());
    }

    void settingsOfEarlierVersionsBecomePrivate()
    {
        QSettings().setValue("upload/pass", "old");
        // sync() makes sure the file exists on disk before its permissions are changed.
        QSettings().sync();
        const QString file = QSettings().fileName();
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
        // Even with no legacy data, migration must narrow a group- and world-readable settings
        // file to owner read and write.
        migrateUserData(QDir(legacy()));
        QCOMPARE(QFile::permissions(file) & QFileDevice::Permissions(0x7077),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void configFilePlacedInConfigDirIsConverted()
    {
        // An access file already in the configuration folder is converted without any legacy
        // folder and logs one "Migration OK".
        writeFile(confFile(), "host;name;word");
        migrateUserData(QDir(legacy()));
        QCOMPARE(QSettings().value("upload/addr").toString(), QString("host"));
        QVERIFY(!QFile::exists(confFile()));
        QCOMPARE(logCount("Migration OK"), 1);
    }
};

QTEST_GUILESS_MAIN(TestMigration)
#include "test_migration.moc"
