#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

class QWidget;

namespace tachyra {

// The tray icon of background mode: reopens the main window or ends the program.
class TrayIcon final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayIcon)

public:
    explicit TrayIcon(QWidget* parent = nullptr);
    ~TrayIcon() override;

    // Whether this run has a tray icon: main creates one only when background mode was on at
    // start, and the window may hide itself only then, whatever the settings say by now.
    static bool exists();

    // A balloon message; its text is plain text.
    void showMessage(const QString& title, const QString& text);

signals:
    void messageClicked();

public slots:
    void on_IconActivated(QSystemTrayIcon::ActivationReason reason);
    void on_EndTriggered(bool);
    void on_OpenTriggered(bool);

private:
    static int s_liveIcons;

    QSystemTrayIcon m_icon;
    QMenu m_menu;
    QAction m_openAction;
    QAction m_endAction;
};

} // namespace tachyra
