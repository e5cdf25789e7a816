// Background operation: closing the window in background mode sends it to the tray, where the
// archive is uploaded periodically until the tray brings the window back.
#include "mainwindow.h"

#include "appsettings.h"
#include "cardwatcher.h"
#include "settings.h"
#include "trayicon.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QtDebug>

namespace tachyra {

void MainWindow::setupBackgroundTimer()
{
    backgroundTimer.setObjectName("backgroundTimer");
    // Connected once for the window's lifetime: each period gives one upload however often the
    // window was closed and restored.
    connect(&backgroundTimer, &QTimer::timeout, this, &MainWindow::timerFinished);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    qDebug() << "MainWindow close event";
    // The mode of this run is the one main found at start: the settings dialog stores a change
    // and restarts, and a failed restart leaves the mode of the run as it was.
    const bool backgroundRequested = settingValue(settingskeys::kBgRun).toBool();
    if (backgroundRequested && TrayIcon::exists()) {
        backgroundTimer.setSingleShot(false);
        backgroundTimer.setInterval(backgroundIntervalMinutes() * 60000);
        backgroundTimer.start();
        hide();
        m_cardWatcher->stopRefreshing();
        qDebug() << "MainWindow hidden";
        event->ignore();
        return;
    }
    if (backgroundRequested) {
        // Switched on without the restart that creates the tray icon: hidden, the window could
        // never be brought back, and the instance check would refuse every new start.
        qCritical() << "Background mode requested, but no tray icon in this run: closing";
    } else {
        qDebug() << "MainWindow destructing";
    }
    event->accept();
    if (TrayIcon::exists()) {
        // Switched off without the restart: the tray icon's run does not end with its last
        // window, so end it here. exit() rather than quit(): quit() would offer this window a
        // close again (Qt 6).
        qCritical() << "Background mode switched off in this run, ending with the window";
        QCoreApplication::exit(0);
    }
}

void MainWindow::timerFinished()
{
    qDebug() << "Background upload period elapsed";
    uploadFTP();
}

void MainWindow::restoreFromTray()
{
    backgroundTimer.stop();
    m_cardWatcher->startRefreshing();
    show();
    activateWindow();
    raise();
}

void MainWindow::actionSettings_triggered()
{
    Settings dialog(this);
    dialog.setModal(true);
    dialog.show();
    dialog.exec();
}

} // namespace tachyra
