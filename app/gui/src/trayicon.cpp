#include "trayicon.h"

#include "globals.h"
#include "log.h"
#include "mainwindow.h"

#include <QCoreApplication>
#include <QIcon>
#include <QWidget>

namespace tachyra {

int TrayIcon::s_liveIcons = 0;

// The members belong to this object, which is itself the child of the given widget: parenting
// them to the widget directly would let it delete them a second time if it went first.
TrayIcon::TrayIcon(QWidget* parent)
    : QObject(parent), m_icon(this), m_openAction(this), m_endAction(this)
{
    ++s_liveIcons;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCWarning(trayIcon) << "System tray is unavailable! Qt will automatically create the icon "
                               "when it becomes available";
    }
    qCInfo(trayIcon) << "Registering system tray icon";

    m_icon.setIcon(QIcon(":/icons/img/png/logo_64x64.png"));
    m_icon.setToolTip("Tachyra");
    m_openAction.setText("Öffnen");
    m_openAction.setIcon(QIcon(":/icons/img/png/logo.png"));
    m_endAction.setText("Beenden");
    m_endAction.setIcon(QIcon(":/icons/img/png/close.png"));
    connect(&m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::on_IconActivated);
    connect(&m_icon, &QSystemTrayIcon::messageClicked, this, &TrayIcon::messageClicked);
    connect(&m_endAction, &QAction::triggered, this, &TrayIcon::on_EndTriggered);
    connect(&m_openAction, &QAction::triggered, this, &TrayIcon::on_OpenTriggered);

    m_menu.addAction(&m_openAction);
    m_menu.addAction(&m_endAction);
    m_icon.setContextMenu(&m_menu);
    m_icon.show();
}

void TrayIcon::showMessage(const QString& title, const QString& text)
{
    // Notification services read markup in the body: escape it, so text stays text.
    m_icon.showMessage(title, text.toHtmlEscaped(), QSystemTrayIcon::Warning);
}

TrayIcon::~TrayIcon()
{
    --s_liveIcons;
}

bool TrayIcon::exists()
{
    return s_liveIcons > 0;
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

} // namespace tachyra
