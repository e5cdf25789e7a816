#include "localhttpsserver.h"
#include "logcapture.h"
#include "mainwindow.h"
#include "modalboxes.h"
#include "portableworkdir.h"
#include "updatemanifesturl.h"
#include "updater.h"

#include <fakepcsc.h>

#include <QAction>
#include <QApplication>
#include <QTest>

#include <memory>

using tachyra::Updater;
using namespace tachyra; // MainWindow

namespace {

const QString kManifestPath = "/Updates/tachyra_updates.txt";

QByteArray manifest(const QByteArray& version)
{
    return "Tachyra update manifest version 1\n" + version + "\nhttps://localhost/a.deb\n" +
           QByteArray(64, 'a') + "\n";
}

} // namespace

// The check the window runs once after it is shown, and the menu entry, against a local HTTPS
// update server.
class TestStartupCheck : public QObject
{
    Q_OBJECT

    LocalHttpsServer m_server;
    std::unique_ptr<PortableWorkDir> m_dir;
    std::unique_ptr<ModalBoxes> m_boxes;
    std::unique_ptr<MainWindow> m_window;

    void openWindow()
    {
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    Updater* updater() const { return m_window->findChild<Updater*>(); }
    QAction* updateAction() const { return m_window->findChild<QAction*>("actionUpdate"); }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("TVX");
        QCoreApplication::setApplicationName("Tachyra");
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_server.trustForWholeProcess();
    }

    void init()
    {
        m_dir = std::make_unique<PortableWorkDir>();
        QVERIFY(m_dir->isValid());
        fakepcsc::reset();
        m_boxes = std::make_unique<ModalBoxes>("Yes");
        tachyra::overrideUpdateManifestUrl(m_server.url(kManifestPath));
        logLines().clear();
        qInstallMessageHandler(collectLogMessage);
    }

    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        m_window.reset();
        m_boxes.reset();
        tachyra::overrideUpdateManifestUrl(std::nullopt);
        fakepcsc::reset();
        m_dir.reset();
    }

    // Newer: the user is asked; Yes opens the update dialog, which runs its own check.
    void newerVersionAsksAndOpensTheUpdater()
    {
        m_server.setFile(kManifestPath, manifest("4.20"));
        const int before = m_server.hits(kManifestPath);
        openWindow();
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes().size(), 1, 15000);
        const ModalBoxes::Box box = m_boxes->boxes().first();
        QCOMPARE(box.title, "Update verfügbar!");
        QCOMPARE(box.text, "Eine neue Version der Software steht zum Download bereit!");
        QCOMPARE(box.informativeText, "Updater öffnen?");
        QTRY_VERIFY(updater() && updater()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(m_server.hits(kManifestPath) - before, 2, 15000);
        QVERIFY(updateAction()->isEnabled());
    }

    void noUpdateMeansNothingShown_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("logged");
        QTest::newRow("same version") << manifest("4.19") << "Checking for updates";
        QTest::newRow("older version") << manifest("3.99") << "Checking for updates";
        QTest::newRow("malformed")
            << QByteArray("Tachyra update manifest version 1\n4.20\n")
            << "Failed to check for update: Failed to check for updates: Update manifest was not "
               "at least 4 lines long";
    }

    void noUpdateMeansNothingShown()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, logged);
        m_server.setFile(kManifestPath, manifest);
        const int before = m_server.hits(kManifestPath);
        openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(logLines().contains(logged), 15000);
        // Shown again: still the one check of this run.
        m_window->hide();
        m_window->show();
        QTest::qWait(300);
        QCOMPARE(m_server.hits(kManifestPath) - before, 1);
        QVERIFY(m_boxes->boxes().isEmpty());
        QVERIFY(!updater());
    }

    void noUrlNoRequest()
    {
        tachyra::overrideUpdateManifestUrl(QUrl());
        const int before = m_server.totalHits();
        openWindow();
        QTest::qWait(500);
        QCOMPARE(m_server.totalHits(), before);
        QVERIFY(!updateAction()->isEnabled());
        QCOMPARE(logLines().filter("no update manifest URL").size(), 1);
        QVERIFY(m_boxes->boxes().isEmpty());
    }

    void menuOpensTheUpdater()
    {
        m_server.setFile(kManifestPath, manifest("4.19"));
        openWindow();
        QTRY_VERIFY_WITH_TIMEOUT(logLines().contains("Checking for updates"), 15000);
        updateAction()->trigger();
        QTRY_VERIFY(updater() && updater()->isVisible());
        Updater* first = updater();
        updateAction()->trigger();
        QCOMPARE(m_window->findChildren<Updater*>().size(), 1);
        QCOMPARE(updater(), first);
    }
};

QTEST_MAIN(TestStartupCheck)
#include "test_startupcheck.moc"
