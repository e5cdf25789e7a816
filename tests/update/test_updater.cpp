#include "installerstarter.h"
#include "localhttpsserver.h"
#include "logcapture.h"
#include "modalboxes.h"
#include "processrunner.h"
#include "updater.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using tachyra::Updater;

namespace {

const QString kManifestPath = "/Updates/tachyra_updates.txt";
const QString kKorrupt = "Das heruntergeladene Update war korrupt. Bitte versuchen Sie es erneut.";

QString icon(const char* name)
{
    return QStringLiteral("<img src=':/icons/img/png/%1.png' />").arg(name);
}

mode_t modeOf(const QString& path)
{
    struct stat info
    {};
    lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

struct Start
{
    QString program;
    QStringList arguments;
    int boxesBefore = 0;
};

} // namespace

class TestUpdater : public QObject
{
    Q_OBJECT

    LocalHttpsServer m_server;
    QByteArray m_installer;
    QByteArray m_digest;
    std::unique_ptr<QTemporaryDir> m_cache;
    std::unique_ptr<ModalBoxes> m_boxes;
    QList<Start> m_starts;
    bool m_startSucceeds = true;

    QByteArray manifest(const QByteArray& version, const QByteArray& digest,
                        const QString& path = "/dl/installer.deb")
    {
        return "Tachyra update manifest version 1\n" + version + "\n" +
               m_server.url(path).toEncoded() + "\n" + digest + "\n";
    }
    void offer(const QByteArray& manifestText) { m_server.setFile(kManifestPath, manifestText); }
    QString installerFolder() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/Updates";
    }
    QStringList installerFolderEntries() const
    {
        return QDir(installerFolder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    static QLabel* label(Updater& dialog, const char* name)
    {
        return dialog.findChild<QLabel*>(name);
    }
    static QPushButton* button(Updater& dialog, const char* name)
    {
        return dialog.findChild<QPushButton*>(name);
    }
    // The check is over when "Prüfen" can be pressed again.
    static bool checked(Updater& dialog)
    {
        return QTest::qWaitFor([&] { return button(dialog, "btnRecheck")->isEnabled(); }, 15000);
    }
    int logCount(const QString& line) const { return logLines().count(line); }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_server.trustForWholeProcess();
        for (int i = 0; i < 200000; ++i)
            m_installer.append(char(i * 7 % 251));
        m_digest = QCryptographicHash::hash(m_installer, QCryptographicHash::Sha256).toHex();
        m_server.setFile("/dl/installer.deb", m_installer);
        m_server.setRoute("/dl/cut.deb", {200, m_installer, LocalHttpsServer::Route::Mode::CutOff});
        tachyra::ProcessRunner::setReplacement([this](const tachyra::ProcessRunner::Request& r) {
            m_starts.append({r.program, r.arguments, int(m_boxes->boxes().size())});
            return tachyra::ProcessRunner::detachedStartOutcome(m_startSucceeds);
        });
    }

    void init()
    {
        m_cache = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache->path()));
        m_boxes = std::make_unique<ModalBoxes>();
        m_starts.clear();
        m_startSucceeds = true;
        logLines().clear();
        qInstallMessageHandler(collectLogMessage);
    }

    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        m_boxes.reset();
    }

    void currentVersionIsNotNewer()
    {
        offer(manifest("4.19", m_digest));
        Updater dialog(nullptr, m_server.url(kManifestPath));
        QVERIFY(!button(dialog, "btnRecheck")->isEnabled());
        QCOMPARE(label(dialog, "lblCurrentVersion")->text(), "4.19");
        QCOMPARE(label(dialog, "lblLatestVersion")->text(), "???");
        QCOMPARE(label(dialog, "lblUpdateAvailable")->text(), icon("unknown"));
        QVERIFY(checked(dialog));
        QCOMPARE(label(dialog, "lblLatestVersion")->text(), "4.19");
        QCOMPARE(label(dialog, "lblUpdateAvailable")->text(), icon("error"));
        QVERIFY(!button(dialog, "btnUpdate")->isEnabled());
        QCOMPARE(logCount("Version 4.19 not newer than current 4.19"), 1);
        QVERIFY(m_boxes->boxes().isEmpty());
    }

    // Each re-check drops the request before it, so every manifest is handled exactly once.
    void recheckHandlesEachReplyOnce()
    {
        offer(manifest("4.2", m_digest));
        const int hitsBefore = m_server.hits(kManifestPath);
        Updater dialog(nullptr, m_server.url(kManifestPath));
        dialog.btnRecheck_clicked();
        QVERIFY(!button(dialog, "btnRecheck")->isEnabled());
        dialog.btnRecheck_clicked();
        QVERIFY(checked(dialog));
        QTest::qWait(300);
        QCOMPARE(logCount("Version 4.2 not newer than current 4.19"), 1);

        QTest::mouseClick(button(dialog, "btnRecheck"), Qt::LeftButton);
        QVERIFY(checked(dialog));
        QTest::qWait(300);
        QCOMPARE(logCount("Version 4.2 not newer than current 4.19"), 2);
        QVERIFY(m_server.hits(kManifestPath) - hitsBefore <= 4);
    }

    void newerVersionEnablesUpdate()
    {
        offer(manifest("4.20", m_digest));
        Updater dialog(nullptr, m_server.url(kManifestPath));
        QVERIFY(checked(dialog));
        QCOMPARE(label(dialog, "lblLatestVersion")->text(), "4.20");
        QCOMPARE(label(dialog, "lblUpdateAvailable")->text(), icon("ok"));
        QVERIFY(button(dialog, "btnUpdate")->isEnabled());
        QCOMPARE(logCount("Have new version 4.20, current is 4.19"), 1);
    }

    void installs_data()
    {
        QTest::addColumn<QByteArray>("digest");
        QTest::newRow("lower-case digest") << m_digest;
        QTest::newRow("upper-case digest") << m_digest.toUpper();
    }

    // The verified installer lands under a random name, 0600, in the private 0700 folder; the
    // user is told before it starts; the starter receives exactly that file.
    void installs()
    {
        QFETCH(QByteArray, digest);
        // What an earlier update left: its started installer and a download cut short.
        QVERIFY(QDir().mkpath(installerFolder()));
        for (const char* leftover : {"Tachyra_Installer_0123456789abcdef.deb",
                                     ".Tachyra_Installer_0123456789abcdef.deb.Ab12Cd.part"}) {
            QFile file(installerFolder() + '/' + leftover);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        offer(manifest("4.20", digest));
        Updater dialog(nullptr, m_server.url(kManifestPath));
        QVERIFY(checked(dialog));
        QTest::mouseClick(button(dialog, "btnUpdate"), Qt::LeftButton);
        QVERIFY(!button(dialog, "btnUpdate")->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(m_starts.size(), 1, 15000);

        const QStringList files = installerFolderEntries();
        QCOMPARE(files.size(), 1);
        QVERIFY2(QRegularExpression("^Tachyra_Installer_[0-9A-Za-z]{16}\\.deb$")
                     .match(files.first())
                     .hasMatch(),
                 qPrintable(files.first()));
        const QString path = installerFolder() + '/' + files.first();
        QCOMPARE(modeOf(installerFolder()), mode_t(0700));
        QCOMPARE(modeOf(path), mode_t(0600));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), m_installer);

        const Start& start = m_starts.first();
        const bool pkexec = !QStandardPaths::findExecutable("pkexec").isEmpty();
        QCOMPARE(start.program, pkexec ? "pkexec" : "xdg-open");
        QCOMPARE(start.arguments.last(), path);
        QCOMPARE(start.boxesBefore, 1);
        QCOMPARE(m_boxes->boxes().size(), 1);
        QCOMPARE(m_boxes->boxes().first().icon, QMessageBox::Information);
        QCOMPARE(m_boxes->boxes().first().text,
                 "Tachyra wird geschlossen, um das Update durchzuführen!");
        QVERIFY(logLines().contains("SHA256 OK"));
        QVERIFY(logLines().contains("Writing installer to " + path));
        QVERIFY(logLines().contains("Installing from " + path));
    }

    void corruptDownloadWritesNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("digest");
        QByteArray oneDigitOff = m_digest;
        oneDigitOff[10] = oneDigitOff[10] == '0' ? '1' : '0';
        QTest::newRow("one digit differs") << "/dl/installer.deb" << oneDigitOff;
        QTest::newRow("cut off") << "/dl/cut.deb" << m_digest;
        QTest::newRow("404") << "/dl/missing.deb" << m_digest;
        // Line 4 ends in a carriage return when the manifest has CRLF line ends.
        QTest::newRow("digest with CR") << "/dl/installer.deb" << m_digest + "\r";
    }

    void corruptDownloadWritesNothing()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, digest);
        offer(manifest("4.20", digest, path));
        Updater dialog(nullptr, m_server.url(kManifestPath));
        QVERIFY(checked(dialog));
        QTest::mouseClick(button(dialog, "btnUpdate"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, 15000);
        QCOMPARE(m_boxes->boxes().first().title, "Fehler!");
        QCOMPARE(m_boxes->boxes().first().text, kKorrupt);
        QCOMPARE(installerFolderEntries(), QStringList());
        QVERIFY(m_starts.isEmpty());
        QVERIFY(!button(dialog, "btnUpdate")->isEnabled());
        QVERIFY(button(dialog, "btnRecheck")->isEnabled());
        QCOMPARE(label(dialog, "lblLatestVersion")->text(), "???");
        QCOMPARE(label(dialog, "lblUpdateAvailable")->text(), icon("unknown"));
    }

    // The digest comes over HTTPS, so a plain download URL is still tried, with a warning.
    void plainHttpDownloadIsTriedWithAWarning()
    {
        QUrl plain = m_server.url("/dl/installer.deb");
        plain.setScheme("http");
        offer("Tachyra update manifest version 1\n4.20\n" + plain.toEncoded() + "\n" + m_digest);
        Updater dialog(nullptr, m_server.url(kManifestPath));
        QVERIFY(checked(dialog));
        QTest::mouseClick(button(dialog, "btnUpdate"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, 15000);
        QVERIFY(logLines().contains("The update is downloaded without HTTPS from " +
                                    plain.toDisplayString()));
        QCOMPARE(m_boxes->boxes().first().text, kKorrupt);
        QCOMPARE(installerFolderEntries(), QStringList());
    }

    void failingStartRemovesTheInstaller()
    {
        m_startSucceeds = false;
        offer(manifest("5.0", m_digest));
        Updater dialog(nullptr, m_server.url(kManifestPath));
        QVERIFY(checked(dialog));
        QTest::mouseClick(button(dialog, "btnUpdate"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 2, 15000);
        QCOMPARE(m_starts.size(), 1);
        const ModalBoxes::Box failure = m_boxes->boxes().last();
        QCOMPARE(failure.title, "Update fehlgeschlagen!");
        QCOMPARE(failure.text, "Updater process is not running!");
        QCOMPARE(failure.icon, QMessageBox::Critical);
        QVERIFY(logLines().contains("Failed to install update: Updater process is not running!"));
        QCOMPARE(installerFolderEntries(), QStringList());
        QVERIFY(!button(dialog, "btnUpdate")->isEnabled());
    }

    // Where a predictable name would have been used (the temporary folder, or the private one),
    // a planted link is left alone and its target never written.
    void plantedLinksAreNotFollowed()
    {
        QTemporaryDir victimDir;
        const QString victim = victimDir.filePath("victim");
        QFile victimFile(victim);
        QVERIFY(victimFile.open(QIODevice::WriteOnly));
        victimFile.write("precious");
        victimFile.close();
        // What an unseeded rand() gives on every run.
        QString predicted = "Tachyra_Installer_";
        const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        std::srand(1);
        for (int i = 0; i < 16; ++i)
            predicted += QLatin1Char(alphabet[std::rand() % 62]);
        predicted += ".deb";
        QVERIFY(QDir().mkpath(installerFolder()));
        const QStringList links = {QDir::temp().filePath(predicted),
                                   installerFolder() + '/' + predicted};
        for (const QString& link : links) {
            QFile::remove(link);
            QVERIFY(QFile::link(victim, link));
        }

        offer(manifest("4.20", m_digest));
        Updater dialog(nullptr, m_server.url(kManifestPath));
        QVERIFY(checked(dialog));
        QTest::mouseClick(button(dialog, "btnUpdate"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_starts.size(), 1, 15000);
        QVERIFY(!m_starts.first().arguments.last().endsWith(predicted));
        for (const QString& link : links) {
            QCOMPARE(QFileInfo(link).symLinkTarget(), victim);
            QFile::remove(link);
        }
        QVERIFY(victimFile.open(QIODevice::ReadOnly));
        QCOMPARE(victimFile.readAll(), QByteArray("precious"));
    }

    // A private folder that someone replaced by a link to theirs is refused.
    void linkedInstallerFolderIsRefused()
    {
        QTemporaryDir theirs;
        QVERIFY(QDir().mkpath(QFileInfo(installerFolder()).path()));
        QVERIFY(QFile::link(theirs.path(), installerFolder()));
        offer(manifest("4.20", m_digest));
        Updater dialog(nullptr, m_server.url(kManifestPath));
        QVERIFY(checked(dialog));
        QTest::mouseClick(button(dialog, "btnUpdate"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, 15000);
        QCOMPARE(m_boxes->boxes().first().title, "Update fehlgeschlagen!");
        QVERIFY(m_boxes->boxes().first().text.startsWith(
            "failed to open installer file for writing: "));
        QCOMPARE(
            QDir(theirs.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
        QVERIFY(m_starts.isEmpty());
    }

    void unreachableServer()
    {
        QUrl closed = m_server.url(kManifestPath);
        closed.setPort(1); // nothing listens there
        Updater dialog(nullptr, closed);
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, 15000);
        QCOMPARE(m_boxes->boxes().first().title, "Fehler!");
        QCOMPARE(m_boxes->boxes().first().text,
                 "Nach neuen Updates konnte nicht gesucht werden. Bitte versuchen Sie es erneut.");
        QVERIFY(logLines().contains("Failed to check for update: ConnectionRefusedError"));
        QVERIFY(button(dialog, "btnRecheck")->isEnabled());
        QVERIFY(!button(dialog, "btnUpdate")->isEnabled());
        QCOMPARE(label(dialog, "lblLatestVersion")->text(), "???");
    }

    void malformedManifest()
    {
        offer("Tachyra update manifest version 1\n4.20\n");
        Updater dialog(nullptr, m_server.url(kManifestPath));
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, 15000);
        const QString message =
            "Failed to check for updates: Update manifest was not at least 4 lines long";
        QCOMPARE(m_boxes->boxes().first().title, "Update fehlgeschlagen!");
        QCOMPARE(m_boxes->boxes().first().text, message);
        QVERIFY(logLines().contains("Failed to validate update: " + message));
        QVERIFY(button(dialog, "btnRecheck")->isEnabled());
        QVERIFY(!button(dialog, "btnUpdate")->isEnabled());
    }

    void closeButtonCloses()
    {
        offer(manifest("4.19", m_digest));
        Updater dialog(nullptr, m_server.url(kManifestPath));
        dialog.show();
        QTest::mouseClick(button(dialog, "btnCancel"), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestUpdater)
#include "test_updater.moc"
