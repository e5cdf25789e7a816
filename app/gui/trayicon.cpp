#include "trayicon.h"

#include "globals.h"
#include "log.h"
#include "mainwindow.h"

#include <QCoreApplication>
#include <QIcon>
#include <QWidget>

// The members belong to this object, which is itself the child of the given widget: parenting
// them to the widget directly would let it delete them a second time if it went first.
TrayIcon::TrayIcon(QWidget* parent) : QObject(parent), icon(this), openAction(this), endAction(this)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCWarning(trayIcon) << "System tray is unavailable! Qt will automatically create the icon "
                               "when it becomes available";
    }
    qCInfo(trayIcon) << "Registering system tray icon";

    icon.setIcon(QIcon(":/icons/img/png/logo_64x64.png"));
    icon.setToolTip("Tachyra");
    openAction.setText("Öffnen");
    openAction.setIcon(QIcon(":/icons/img/png/logo.png"));
    endAction.setText("Beenden");
    endAction.setIcon(QIcon(":/icons/img/png/close.png"));
    connect(&icon, &QSystemTrayIcon::activated, this, &TrayIcon::on_IconActivated);
    connect(&endAction, &QAction::triggered, this, &TrayIcon::on_EndTriggered);
    connect(&openAction, &QAction::triggered, this, &TrayIcon::on_OpenTriggered);

    menu.addAction(&openAction);
    menu.addAction(&endAction);
    icon.setContextMenu(&menu);
    icon.show();
}

void TrayIcon::on_IconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Context) {
        // The platform shows the menu itself.
        qCDebug(trayIcon) << "Context menu requested";
        return;
    }
    qCDebug(trayIcon) << "Tray icon activated, reason: " << static_cast<int>(reason);
    on_OpenTriggered(false);
}

void TrayIcon::on_EndTriggered(bool)
{
    qCInfo(trayIcon) << "User has requested application to be terminated";
    QCoreApplication::quit();
}

void TrayIcon::on_OpenTriggered(bool)
{
    if (!theMainWindow) {
        qCWarning(trayIcon)
            << "Main window not initialized, cannot show it! This should not happen!";
        return;
    }
    qCInfo(trayIcon) << "Showing the main window";
    (*theMainWindow)->restoreFromTray();
}
