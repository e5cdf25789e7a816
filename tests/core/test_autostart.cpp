#include "autostart.h"
#include "desktopentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace tachyra;

// The Linux login item: XDG autostart entries below $XDG_CONFIG_HOME/autostart.
class TestAutostart : public QObject
{
    Q_OBJECT

private:
    QString autostartDir() const { return m_home->path() + "/autostart"; }

    void writeEntry(const QString& fileName, const QString& body)
    {
        QDir().mkpath(autostartDir());
        QFile file(autostartDir() + "/" + fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(body.toUtf8());
    }

    // Entries whose Name is the application's, read as a desktop file reader would.
    QStringList entriesNamedAfterApp() const
    {
        QStringList found;
        for (const QString& name : QDir(autostartDir()).entryList({"*.desktop"}, QDir::Files)) {
            QFile file(autostartDir() + "/" + name);
            if (file.open(QIODevice::ReadOnly) &&
                QString::fromUtf8(file.readAll()).split('\n').contains("Name=Tachyra")) {
                found << name;
            }
        }
        return found;
    }

    QScopedPointer<QTemporaryDir> m_home;

private slots:
    void initTestCase() { QCoreApplication::setApplicationName("Tachyra"); }

    void init()
    {
        m_home.reset(new QTemporaryDir);
        QVERIFY(m_home->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->path()));
    }

    void appPathIsTheRunningExecutable()
    {
        const Autostart autostart;
        QCOMPARE(autostart.appPath(), QCoreApplication::applicationFilePath());
        QVERIFY(QFileInfo(autostart.appPath()).isAbsolute());
        QCOMPARE(autostart.appName(), QString("Tachyra"));
    }

    void enablingWritesOneEntryForTheExecutable()
    {
        Autostart autostart;
        QVERIFY(!autostart.isAutostart());
        autostart.setAutostart(true); // the autostart folder does not exist yet
        autostart.setAutostart(true);

        QCOMPARE(entriesNamedAfterApp(), QStringList{"Tachyra.desktop"});
        QFile file(autostartDir() + "/Tachyra.desktop");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        QCOMPARE(lines.value(0), QString("[Desktop Entry]"));
        QVERIFY(lines.contains("Type=Application"));
        QVERIFY(lines.contains("Exec=" + autostart.appPath()));
        // "Hidden=true" would tell the desktop the entry was deleted.
        QVERIFY(!lines.contains("Hidden=true"));
        QVERIFY(autostart.isAutostart());
    }

    // The login start of a portable installation must run in the portable folder (where its
    // ".portable" marker, settings and archive are); a normal installation names no folder.
    void portableModeNamesTheWorkingDirectory_data()
    {
        QTest::addColumn<bool>("portable");
        QTest::addColumn<QString>("folderName");
        QTest::newRow("normal") << false << "install";
        QTest::newRow("portable") << true << "Tachyra";
        QTest::newRow("portable, space and backslash") << true << " USB Stick\\Tachyra ";
    }

    void portableModeNamesTheWorkingDirectory()
    {
        QFETCH(bool, portable);
        QFETCH(QString, folderName);
        QTemporaryDir drive;
        const QString folder = drive.path() + "/" + folderName;
        QVERIFY(QDir().mkpath(folder));
        if (portable) {
            QFile marker(folder + "/.portable");
            QVERIFY(marker.open(QIODevice::WriteOnly));
        }
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder));
        Autostart().setAutostart(true);
        QVERIFY(QDir::setCurrent(previous));

        QFile file(autostartDir() + "/Tachyra.desktop");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto entry = desktopEntryValues(QString::fromUtf8(file.readAll()));
        QCOMPARE(desktopExecProgram(entry.value("Exec")), QCoreApplication::applicationFilePath());
        if (portable) {
            QCOMPARE(desktopStringFromValue(entry.value("Path")), QDir(folder).absolutePath());
        } else {
            QVERIFY(!entry.contains("Path"));
        }
    }

    void disablingRemovesEveryEntryNamedAfterTheApp()
    {
        writeEntry("Tachyra.desktop", "[Desktop Entry]\nType=Application\nName=Tachyra\n"
                                      "Exec=/opt/other-copy/bin/program\n");
        writeEntry("old-copy.desktop", "[Desktop Entry]\nType=Application\nName=Tachyra\n"
                                       "Exec=/somewhere/else\n");
        writeEntry("unrelated.desktop", "[Desktop Entry]\nType=Application\nName=Other\n"
                                        "Exec=/usr/bin/other\n");
        Autostart autostart;
        autostart.setAutostart(false);
        QCOMPARE(QDir(autostartDir()).entryList({"*.desktop"}, QDir::Files),
                 QStringList{"unrelated.desktop"});
        QVERIFY(!autostart.isAutostart());

        writeEntry("old-copy.desktop", "[Desktop Entry]\nName=Tachyra\nExec=/somewhere/else\n");
        autostart.setAutostart(true);
        QCOMPARE(entriesNamedAfterApp(), QStringList{"Tachyra.desktop"});
        QVERIFY(QFile::exists(autostartDir() + "/unrelated.desktop"));
    }

    void isAutostartReadsTheExecLine_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<bool>("expected");
        const QString self = QCoreApplication::applicationFilePath();
        QTest::newRow("plain") << self << true;
        QTest::newRow("quoted with argument") << "\"" + self + "\" --minimized" << true;
        QTest::newRow("with field code") << self + " %U" << true;
        QTest::newRow("other program") << "/usr/bin/true" << false;
        QTest::newRow("prefix of the path") << self.left(self.size() - 1) << false;
        QTest::newRow("path as argument only") << "/bin/sh " + self << false;
    }

    void isAutostartReadsTheExecLine()
    {
        QFETCH(QString, exec);
        QFETCH(bool, expected);
        writeEntry("anything.desktop", "[Desktop Entry]\nType=Application\nName=X\nExec=" + exec +
                                           "\n[Desktop Action new]\nExec=/usr/bin/true\n");
        QCOMPARE(Autostart().isAutostart(), expected);
    }

    void entryDeletedByTheUserDoesNotCount()
    {
        writeEntry("Tachyra.desktop", "[Desktop Entry]\nName=Tachyra\nHidden=true\nExec=" +
                                          QCoreApplication::applicationFilePath() + "\n");
        QVERIFY(!Autostart().isAutostart());
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "test_autostart.moc"
