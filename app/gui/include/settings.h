#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

namespace Ui {
class Settings;
}

namespace tachyra {

// The modal settings dialog: FTP access data, background operation with login item and upload
// interval, the external folder, and shortcuts to the log folder and settings file. Nothing is
// written before OK.
class Settings final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Settings)

public:
    explicit Settings(QWidget* parent);
    ~Settings() override;

    void save_uploadTab();
    void save_backgroundTab();
    void save_extDirTab();
    // Blocks until the test has finished and shows its result in the status label.
    void testConnection(QString user, QString password, QString server);

    // The folder picker of open_extDir; returns an empty text when cancelled. Tests replace it,
    // an empty function restores the file dialog.
    using FolderPicker = std::function<QString()>;
    static void setFolderPicker(FolderPicker picker);

public slots:
    void accept() override;
    void open_extDir();
    void open_logDir();
    void open_confDir();
    void extAutouploadCheckBox_stateChanged(int state);
    void bgRunCheckBox_stateChanged(int state);
    void test_ftp_con();

private:
    void showConnectionStatus(bool connected);

    std::unique_ptr<Ui::Settings> m_ui;
    QString watchDirectory;
    // Set by a save that could not write the settings file; OK then keeps the dialog open.
    bool m_saveFailed = false;
};

} // namespace tachyra
