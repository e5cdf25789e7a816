#include "cardwatcher.h"
#include "fakepcsc.h"
#include "globals.h"
#include "mainwindow.h"
#include "processrunner.h"
#include "settings.h"
#include "storage.h"
#include "trayicon.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "logcapture.h"
#include "portableworkdir.h"
#include <QTimer>

#include "programidentity.h"

using namespace tachyra;

namespace {

QStringList& g_log = logLines();

} // namespace

// Background mode: the window goes to the tray on close and comes back from it. Runs in a
// portable sandbox; the card watcher talks to whatever PC/SC service the test is linked with.
class TestBackground : public QObject
{
    Q_OBJECT

private:
    QTimer* backgroundTimer() const { return m_window->findChild<QTimer*>("backgroundTimer"); }
    QTimer* pollTimer() const { return m_window->watcher()->findChild<QTimer*>(); }
    int uploads() const
    {
        return static_cast<int>(g_log.count("Background upload period elapsed"));
    }

    void closeToTray()
    {
        QVERIFY(!m_window->close()); // the close is refused: the program keeps running
        QVERIFY(m_window->isHidden());
        QVERIFY(!pollTimer()->isActive());
        QVERIFY(backgroundTimer()->isActive());
    }

    std::unique_ptr<PortableWorkDir> m_dir;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<MainWindow> m_window;

private slots:
    void initTestCase()
    {
        useProgramIdentity();
        qSetMessagePattern("%{message}");
    }

    void init()
    {
        m_dir = std::make_unique<PortableWorkDir>();
        QVERIFY(m_dir->isValid());
        QSettings().setValue("bg/run", true);
        QSettings().setValue("bg/interval", 25);
        // As main does when background mode is on at start.
        m_tray = std::make_unique<TrayIcon>();
        QGuiApplication::setQuitOnLastWindowClosed(false);
        g_log.clear();
        qInstallMessageHandler(collectLogMessage);
        fakepcsc::reset();
        fakepcsc::addReader("Reader A");
        m_window = std::make_unique<MainWindow>();
        theMainWindow = m_window.get();
        m_window->show();
        QVERIFY(backgroundTimer());
        QVERIFY(pollTimer());
    }

    void cleanup()
    {
        theMainWindow.reset();
        m_window.reset();
        m_tray.reset();
        ProcessRunner::setReplacement({});
        qInstallMessageHandler(nullptr);
        m_dir.reset();
    }

    void settingsActionIsEnabled()
    {
        auto* action = m_window->findChild<QAction*>("actionSettings");
        QVERIFY(action);
        QVERIFY(action->isEnabled());
    }

    void settingsActionRunsTheDialogModally()
    {
        QPointer<Settings> seen;
        bool modal = false;
        QTimer::singleShot(50, [&] {
            seen = qobject_cast<Settings*>(QApplication::activeModalWidget());
            if (seen) {
                modal = seen->isModal() && seen->parent() == m_window.get();
                seen->reject();
            }
        });
        m_window->findChild<QAction*>("actionSettings")->trigger();
        QVERIFY(modal);
        QVERIFY(seen.isNull()); // destroyed once it was closed
    }

    // Switching the mode in the settings dialog restarts the program; when the restart fails
    // this run keeps its mode, and closing the window ends the program: hidden without a tray
    // icon it could never come back, and the instance check would refuse every new start.
    void failedRestartKeepsTheModeOfTheRun_data()
    {
        QTest::addColumn<bool>("trayRun"); // background mode was on at start
        QTest::newRow("switched on, no tray icon") << false;
        QTest::newRow("switched off, tray icon") << true;
    }

    void failedRestartKeepsTheModeOfTheRun()
    {
        QFETCH(bool, trayRun);
        if (!trayRun) { // as main does when background mode is off at start
            m_tray.reset();
            QGuiApplication::setQuitOnLastWindowClosed(true);
            QSettings().setValue("bg/run", false);
        }
        ProcessRunner::setReplacement([](const ProcessRunner::Request& request) {
            return request.detached ? ProcessRunner::detachedStartOutcome(false)
                                    : ProcessRunner::runProcess(request);
        });
        QTimer::singleShot(50, [trayRun] {
            if (auto* dialog = qobject_cast<Settings*>(QApplication::activeModalWidget())) {
                dialog->findChild<QCheckBox*>("bgRunCheckBox")->setChecked(!trayRun);
                dialog->accept();
            }
        });
        m_window->findChild<QAction*>("actionSettings")->trigger();
        QCOMPARE(QSettings().value("bg/run").toBool(), !trayRun);
        QTRY_COMPARE(g_log.filter("Failed to restart").size(), 1);

        QTimer::singleShot(0, m_window.get(), [this] { m_window->close(); });
        QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
        QCOMPARE(QApplication::exec(), 0); // the program ends
        QVERIFY(m_window->isHidden());
        QVERIFY(!backgroundTimer()->isActive());
        QCOMPARE(g_log.contains("MainWindow hidden"), false);
        QCOMPARE(g_log.filter("no tray icon in this run").size(), trayRun ? 0 : 1);
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    void closeWithoutBackgroundModeEndsTheWindow()
    {
        QSettings().setValue("bg/run", false);
        QVERIFY(m_window->close());
        QVERIFY(g_log.contains("MainWindow destructing"));
        QVERIFY(!backgroundTimer()->isActive());
    }

    void closeGoesToTheTray_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("minutes");
        QTest::newRow("stored interval") << QVariant(25) << 25;
        QTest::newRow("missing: first choice") << QVariant() << 5;
        QTest::newRow("zero: first choice") << QVariant(0) << 5;
        QTest::newRow("negative: first choice") << QVariant(-5) << 5;
    }

    void closeGoesToTheTray()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, minutes);
        QSettings settings;
        stored.isValid() ? settings.setValue("bg/interval", stored)
                         : settings.remove("bg/interval");
        settings.sync();

        closeToTray();
        QCOMPARE(backgroundTimer()->interval(), minutes * 60000);
        QVERIFY(!backgroundTimer()->isSingleShot());
        QVERIFY(g_log.contains("MainWindow hidden"));
        QCOMPARE(!g_log.filter("is unusable").isEmpty(), minutes != 25);
        QCOMPARE(uploads(), 0); // the first upload comes one full period later
    }

    void trayActivationRestores_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("restores");
        QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << true;
        QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << false;
        QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true;
        QTest::newRow("trigger") << int(QSystemTrayIcon::Trigger) << true;
        QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << true;
    }

    void trayActivationRestores()
    {
        QFETCH(int, reason);
        QFETCH(bool, restores);
        TrayIcon& tray = *m_tray;
        closeToTray();
        tray.on_IconActivated(static_cast<QSystemTrayIcon::ActivationReason>(reason));
        QCOMPARE(m_window->isVisible(), restores);
        QCOMPARE(pollTimer()->isActive(), restores);
        QCOMPARE(backgroundTimer()->isActive(), !restores);
        QCOMPARE(g_log.contains("Context menu requested"), !restores);
        QCOMPARE(g_log.contains("Showing the main window"), restores);
    }

    void cardInsertedInTheTrayIsSeenAfterRestore()
    {
        auto* driver = m_window->findChild<QLabel*>("lbl_Drivername");
        auto* read = m_window->findChild<QPushButton*>("btn_Read");
        QTRY_COMPARE(driver->text(), QString("Keine Karte gesteckt!"));
        TrayIcon& tray = *m_tray;
        closeToTray();
        fakepcsc::insertCard("Reader A", fakepcsc::hex("3B 02 14 50"),
                             fakepcsc::makeDriverCard({}));
        QTest::qWait(5 * CardWatcher::kPollIntervalMs);
        QCOMPARE(driver->text(), QString("Keine Karte gesteckt!"));
        QVERIFY(!read->isEnabled());

        tray.on_IconActivated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(read->isEnabled());
        QVERIFY(driver->text() != "Keine Karte gesteckt!");
    }

    void oneUploadPerPeriodAfterCloseRestoreClose()
    {
        TrayIcon& tray = *m_tray;
        closeToTray();
        tray.on_OpenTriggered(false);
        closeToTray();
        tray.on_OpenTriggered(false);
        closeToTray();
        // One period elapses.
        QVERIFY(QMetaObject::invokeMethod(backgroundTimer(), "timeout"));
        QCOMPARE(uploads(), 1);

        tray.on_OpenTriggered(false);
        backgroundTimer()->setInterval(20);
        QTest::qWait(100);
        QCOMPARE(uploads(), 1); // no uploads while the window is shown
    }

    void trayEndQuits_data()
    {
        QTest::addColumn<bool>("inTray");
        QTest::newRow("from the tray") << true;
        // Qt 6 offers the shown window a close on quit, which background mode refuses.
        QTest::newRow("window shown") << false;
    }

    void trayEndQuits()
    {
        QFETCH(bool, inTray);
        TrayIcon& tray = *m_tray;
        if (inTray) {
            closeToTray();
        }
        QTimer::singleShot(0, &tray, [&tray] { tray.on_EndTriggered(false); });
        QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(g_log.contains("User has requested application to be terminated"));
    }
};

// The tray icon on its own: the offscreen platform has no system tray.
class TestTrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        g_log.clear();
        qInstallMessageHandler(collectLogMessage);
    }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void registersWithMenu()
    {
        TrayIcon tray;
        QVERIFY(g_log.contains(
            "System tray is unavailable! Qt will automatically create the icon when it becomes "
            "available"));
        QVERIFY(g_log.contains("Registering system tray icon"));
        auto* icon = tray.findChild<QSystemTrayIcon*>();
        QVERIFY(icon);
        QCOMPARE(icon->toolTip(), QString("Tachyra"));
        QVERIFY(icon->contextMenu());
        QStringList texts;
        for (QAction* action : icon->contextMenu()->actions()) {
            texts << action->text();
        }
        QCOMPARE(texts, (QStringList{"Öffnen", "Beenden"}));
    }

    void openWithoutWindowOnlyWarns()
    {
        theMainWindow.reset();
        TrayIcon tray;
        tray.on_IconActivated(QSystemTrayIcon::Trigger);
        QVERIFY(g_log.contains("Tray icon activated, reason:  3"));
        QVERIFY(
            g_log.contains("Main window not initialized, cannot show it! This should not happen!"));
    }
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TestTrayIcon tray;
    TestBackground background;
    return QTest::qExec(&tray, argc, argv) | QTest::qExec(&background, argc, argv);
}

#include "test_background.moc"
