/*
 * Tests how storage chooses its locations. A ".portable" entry in the current directory, whether
 * file or directory, moves data and config to "data" and "config" beneath it; without it, the
 * standard application data location is used. Each test runs in a fresh temporary working
 * directory. QStandardPaths test mode is switched on so the non-portable paths are test locations.
 * It also checks where QSettings writes, the exception when the config directory cannot be made,
 * and uploadConfigExists.
 */
#include "storage.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "testfiles.h"

#include "programidentity.h"

using namespace tachyra;

class TestStorage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Set once, before any location is requested.
        QStandardPaths::setTestModeEnabled(true);
        useProgramIdentity();
    }

    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        // The previous directory is saved so cleanup can leave the temporary one before the next
        // init deletes it.
        m_previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir->path()));
    }

    void cleanup() { QDir::setCurrent(m_previousDir); }

    void portableMarkerSwitchesLocations()
    {
        QVERIFY(!isPortable());
        // With no marker yet, the standard location is used.
        QCOMPARE(dataBaseDir(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));

        QVERIFY(writeTestFile(".portable"));
        QVERIFY(isPortable());
        const QString cwd = QDir(m_dir->path()).absolutePath();
        QCOMPARE(dataBaseDir(), cwd + "/data");
        // ensureConfigDirExists both creates the directory and returns its path.
        QCOMPARE(ensureConfigDirExists(), cwd + "/config");
        QVERIFY(QDir(cwd + "/config").exists());
        QCOMPARE(getConfDir(), cwd + "/config");
    }

    void portableMarkerMayBeADirectory()
    {
        // Only the entry's existence counts, not whether it is a file.
        QVERIFY(QDir().mkdir(".portable"));
        QVERIFY(isPortable());
    }

    void portableSettingsLiveInConfigDir()
    {
        QVERIFY(writeTestFile(".portable"));
        // configureQSettings is called after the marker exists, so the settings go to the portable
        // config directory.
        configureQSettings();
        {
            // The inner scope destroys QSettings, which writes the value to disk before the file
            // is checked.
            QSettings settings;
            settings.setValue("bg/interval", 10);
        }
        QVERIFY(QFile::exists(m_dir->path() + "/config/TVX/Tachyra.ini"));
    }

    void configDirThatCannotBeCreatedThrows()
    {
        QVERIFY(writeTestFile(".portable"));
        // A plain file named config makes creating the directory of that name fail.
        QFile blocker("config"); // a file where the directory should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ensureConfigDirExists());
    }

    void uploadConfigExists_data()
    {
        QTest::addColumn<QVariant>("addr");
        QTest::addColumn<QVariant>("user");
        QTest::addColumn<QVariant>("pass");
        QTest::addColumn<bool>("expected");
        // An invalid QVariant means the key is not written at all, unlike "", which stores an
        // empty value; both must give false.
        const QVariant absent;
        QTest::newRow("all set") << QVariant("ftp.example") << QVariant("u") << QVariant("p")
                                 << true;
        QTest::newRow("empty addr") << QVariant("") << QVariant("u") << QVariant("p") << false;
        QTest::newRow("missing user")
            << QVariant("ftp.example") << absent << QVariant("p") << false;
        QTest::newRow("empty pass")
            << QVariant("ftp.example") << QVariant("u") << QVariant("") << false;
        QTest::newRow("nothing") << absent << absent << absent << false;
    }

    void uploadConfigExists()
    {
        QFETCH(QVariant, addr);
        QFETCH(QVariant, user);
        QFETCH(QVariant, pass);
        QFETCH(bool, expected);
        QVERIFY(writeTestFile(".portable"));
        configureQSettings();
        {
            QSettings settings;
            settings.clear();
            if (addr.isValid())
                settings.setValue("upload/addr", addr);
            if (user.isValid())
                settings.setValue("upload/user", user);
            if (pass.isValid())
                settings.setValue("upload/pass", pass);
        }
        // The :: reaches the free function, which this slot's own name would otherwise hide.
        QCOMPARE(::uploadConfigExists(), expected);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
};

QTEST_GUILESS_MAIN(TestStorage)
#include "test_storage.moc"
