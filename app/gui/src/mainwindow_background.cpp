// Background operation: closing the window in background mode sends it to the tray, where the
// archive is uploaded periodically until the tray brings the window back.
#include "mainwindow.h"

#include "appsettings.h"
#include "cardwatcher.h"
#include "settings.h"

#include <QCloseEvent>
#include <QGuiApplication>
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
    if (!settingValue(settingskeys::kBgRun).toBool()) {
        qDebug() << "MainWindow destructing";
        event->accept();
        return;
    }
    // Background mode switched on in this run without the restart that creates the tray icon
    // (the restart failed): hidden, the window could never be brought back.
    if (QGuiApplication::quitOnLastWindowClosed()) {
        qCritical() << "Background mode requested, but no tray icon in this run: closing";
        event->accept();
        return;
    }
    backgroundTimer.setSingleShot(false);
    backgroundTimer.setInterval(backgroundIntervalMinutes() * 60000);
    backgroundTimer.start();
    hide();
    m_cardWatcher->stopRefreshing();
    qDebug() << "MainWindow hidden";
    event->ignore();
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
