#include "localhttpsserver.h"
#include "logcapture.h"
#include "mainwindow.h"
#include "modalboxes.h"
#include "portableworkdir.h"
#include "processrunner.h"
#include "remotesupporturl.h"

#include <fakepcsc.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace tachyra; // MainWindow
using Route = LocalHttpsServer::Route;

namespace {

const QString kToolPath = "/linux/anydesk.tar.gz";
const QString kBoxText = "Fernwartung konnte nicht gestartet werden: ";

mode_t modeOf(const QString& path)
{
    struct stat info
    {};
    lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

bool writeFile(const QString& path, const QByteArray& content, bool executable)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// A shell script that writes the path it was started as into the marker file.
QByteArray markerScript(const QString& marker)
{
    return "#!/bin/sh\necho \"$0\" > '" + QFile::encodeName(marker) + "'\n";
}

} // namespace

// The menu entry "Fernwartung öffnen" of the window: the tool's archive comes from a local HTTPS
// server, is unpacked by the real tar and started as a real process that leaves a marker file.
class TestRemoteSupport : public QObject
{
    Q_OBJECT

    LocalHttpsServer m_server;
    QTemporaryDir m_fixtures;
    QByteArray m_path;
    QHash<QString, QByteArray> m_archives;
    std::unique_ptr<QTemporaryDir> m_cache;
    std::unique_ptr<PortableWorkDir> m_dir;
    std::unique_ptr<ModalBoxes> m_boxes;
    std::unique_ptr<MainWindow> m_window;

    QString marker() const { return m_fixtures.filePath("marker"); }
    QString toolFolder() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/RemoteSupport";
    }
    QString markerText() const
    {
        QFile file(marker());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed()
                                              : QString();
    }

    // A tar.gz of the files below fixtures/<name>; path → content, a leading '*' marks an
    // executable.
    bool makeArchive(const QString& name, const QHash<QString, QByteArray>& files)
    {
        const QString root = m_fixtures.filePath(name);
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString path = root + "/" + it.key();
            QDir().mkpath(QFileInfo(path).absolutePath());
            const bool executable = it.value().startsWith('*');
            if (!writeFile(path, executable ? it.value().mid(1) : it.value(), executable))
                return false;
        }
        const QString archive = root + ".tar.gz";
        tachyra::ProcessRunner::Request tar;
        tar.program = "tar";
        tar.arguments = QStringList{"-c", "-z", "-f", archive, "-C", root, "."};
        if (!tachyra::ProcessRunner::runProcess(tar).finishedWith(0))
            return false;
        QFile file(archive);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        m_archives.insert(name, file.readAll());
        return true;
    }

    void openWindow()
    {
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    QAction* action() const { return m_window->findChild<QAction*>("actionFernwartung"); }
    // Puts an "anydesk" with this content first on PATH and chooses the menu entry.
    void useInstalledTool(const QTemporaryDir& bin, const QByteArray& script)
    {
        QVERIFY(writeFile(bin.filePath("anydesk"), script, true));
        qputenv("PATH", QFile::encodeName(bin.path()) + ":/usr/bin:/bin");
        openWindow();
        action()->trigger();
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("TVX");
        QCoreApplication::setApplicationName("Tachyra");
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_server.trustForWholeProcess();
        m_path = qgetenv("PATH");
        QVERIFY(makeArchive("good", {{"anydesk-9.9/anydesk", "*" + markerScript(marker())},
                                     {"anydesk-9.9/README", "readme\n"}}));
        QVERIFY(makeArchive("noprogram", {{"anydesk-9.9/README", "readme\n"}}));
        QVERIFY(makeArchive("nostart", {{"anydesk-9.9/anydesk", "*#!/nonexistent/sh\n"}}));
    }

    void init()
    {
        // Only system programs: no support tool installed unless a test puts one first.
        qputenv("PATH", "/usr/bin:/bin");
        m_cache = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache->path()));
        m_dir = std::make_unique<PortableWorkDir>();
        QVERIFY(m_dir->isValid());
        fakepcsc::reset();
        m_boxes = std::make_unique<ModalBoxes>();
        remote::overrideRemoteSupportUrl(m_server.url(kToolPath));
        m_server.setFile(kToolPath, m_archives.value("good"));
        QFile::remove(marker());
        logLines().clear();
        qInstallMessageHandler(collectLogMessage);
    }

    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        m_window.reset();
        m_boxes.reset();
        remote::overrideRemoteSupportUrl(std::nullopt);
        fakepcsc::reset();
        m_dir.reset();
        qunsetenv("XDG_CACHE_HOME");
        m_cache.reset();
        qputenv("PATH", m_path);
    }

    // The first use downloads and unpacks the tool into the private folder and starts it; the
    // next use starts the unpacked copy without asking the server.
    void firstUseDownloadsLaterUsesStartTheCopy()
    {
        openWindow();
        QVERIFY(action()->isVisible());
        QVERIFY(action()->isEnabled());
        const int before = m_server.hits(kToolPath);
        action()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker()), 15000);
        QCOMPARE(m_server.hits(kToolPath) - before, 1);
        QCOMPARE(markerText(), toolFolder() + "/tool/anydesk-9.9/anydesk");
        QCOMPARE(entries(toolFolder()), (QStringList{"anydesk.tar.gz", "tool"}));
        QCOMPARE(modeOf(toolFolder()), mode_t(0700));
        QVERIFY(logLines().contains("download to:  " + toolFolder() + "/anydesk.tar.gz"));
        QVERIFY(logLines().contains("Downloader: download finished"));

        QFile::remove(marker());
        action()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker()), 15000);
        QCOMPARE(m_server.hits(kToolPath) - before, 1);
        QVERIFY(
            logLines().contains("Anydesk already exists on the system, no need to download it."));
        QVERIFY(m_boxes->boxes().isEmpty());
    }

    // Whatever fails leaves nothing in the folder, tells the user, and the next use downloads
    // again.
    void failureLeavesNothingAndIsShown_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("archive"); // a fixture, or the literal body
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("reason");
        const QString download = "Das Programm ließ sich nicht herunterladen.";
        QTest::newRow("404") << 404 << "not found" << int(Route::Mode::Complete) << download;
        QTest::newRow("cut off") << 200 << "good" << int(Route::Mode::CutOff) << download;
        QTest::newRow("empty body") << 200 << "" << int(Route::Mode::Complete) << download;
        QTest::newRow("not an archive") << 200 << "no tar at all" << int(Route::Mode::Complete)
                                        << "Das heruntergeladene Archiv ließ sich nicht entpacken.";
        QTest::newRow("no program inside") << 200 << "noprogram" << int(Route::Mode::Complete)
                                           << "Im heruntergeladenen Archiv fehlt das Programm.";
        QTest::newRow("program does not start") << 200 << "nostart" << int(Route::Mode::Complete)
                                                << "Das Programm ließ sich nicht starten.";
    }

    void failureLeavesNothingAndIsShown()
    {
        QFETCH(int, status);
        QFETCH(QString, archive);
        QFETCH(int, mode);
        QFETCH(QString, reason);
        const QByteArray body = m_archives.value(archive, archive.toUtf8());
        m_server.setRoute(kToolPath, {status, body, Route::Mode(mode)});
        openWindow();
        const int before = m_server.hits(kToolPath);
        action()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, 15000);
        QCOMPARE(m_boxes->boxes().first().text, kBoxText + reason);
        QCOMPARE(m_boxes->boxes().first().icon, QMessageBox::Warning);
        QCOMPARE(entries(toolFolder()), QStringList());
        QVERIFY(!QFile::exists(marker()));

        m_server.setFile(kToolPath, m_archives.value("good"));
        action()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker()), 15000);
        QCOMPARE(m_server.hits(kToolPath) - before, 2);
        QCOMPARE(m_boxes->boxes().size(), 1);
    }

    // A second use while the download runs starts no second one; a window that goes while it
    // runs leaves no piece of it behind.
    void useDuringTheDownload()
    {
        m_server.setRoute(kToolPath, {200, {}, Route::Mode::Silent});
        openWindow();
        const int before = m_server.hits(kToolPath);
        action()->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(m_server.hits(kToolPath) - before, 1, 15000);
        action()->trigger();
        QTest::qWait(300);
        QCOMPARE(m_server.hits(kToolPath) - before, 1);
        m_window.reset();
        QCOMPARE(entries(toolFolder()), QStringList());
        QVERIFY(m_boxes->boxes().isEmpty());
    }

    // A tool installed on this system is started as it is; nothing is downloaded.
    void installedToolStartsWithoutDownload()
    {
        QTemporaryDir bin;
        const int before = m_server.totalHits();
        useInstalledTool(bin, markerScript(marker()));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker()), 15000);
        QCOMPARE(markerText(), bin.filePath("anydesk"));
        QVERIFY(m_boxes->boxes().isEmpty());
        QCOMPARE(m_server.totalHits(), before);
        QVERIFY(!QFileInfo::exists(toolFolder()));
    }

    void installedToolThatDoesNotStartIsShown()
    {
        QTemporaryDir bin;
        const int before = m_server.totalHits();
        useInstalledTool(bin, "#!/nonexistent/sh\n");
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, 15000);
        QCOMPARE(m_boxes->boxes().first().text, kBoxText + "Das Programm ließ sich nicht starten.");
        QVERIFY(logLines().contains("Could not start Application AnyDesk"));
        QCOMPARE(m_server.totalHits(), before);
        QVERIFY(!QFileInfo::exists(toolFolder()));
    }
};

QTEST_MAIN(TestRemoteSupport)
#include "test_remotesupport.moc"
