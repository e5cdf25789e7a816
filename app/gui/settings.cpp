#include "settings.h"
#include "ui_settings.h"

#include "appsettings.h"
#include "autostart.h"
#include "certificatefetcher.h"
#include "log.h"
#include "openfolder.h"
#include "restart.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QUrl>
#include <QtDebug>

#include <exception>

namespace {

Settings::FolderPicker& folderPicker()
{
    static Settings::FolderPicker picker;
    return picker;
}

QString pickFolder()
{
    if (folderPicker()) {
        return folderPicker()();
    }
    return QFileDialog::getExistingDirectory(nullptr, QString(), QString(),
                                             QFileDialog::ShowDirsOnly);
}

} // namespace

Settings::Settings(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::Settings>())
{
    ui->setupUi(this);
    setWindowTitle("Einstellungen");

    // Qt 6.4 has no QCheckBox::checkStateChanged; stateChanged(int) carries the same states.
    connect(ui->extAutouploadCheckBox, &QCheckBox::stateChanged, this,
            &Settings::extAutouploadCheckBox_stateChanged);
    connect(ui->bgRunCheckBox, &QCheckBox::stateChanged, this,
            &Settings::bgRunCheckBox_stateChanged);
    connect(ui->extDir_Btn, &QAbstractButton::clicked, this, &Settings::open_extDir);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &Settings::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &Settings::reject);

    const UploadSettings upload = loadUploadSettings();
    ui->uploadEditServer->setText(upload.addr);
    ui->uploadEditUser->setText(upload.user);
    ui->uploadEditPass->setText(upload.pass);
    ui->uploadOnStartCheckBox->setChecked(upload.uploadOnStart);
    ui->lbl_statusConnection->setText("Status: keine Daten");

    const BackgroundSettings background = loadBackgroundSettings();
    ui->bgRunCheckBox->setChecked(background.run);
    ui->bgAutostartCheckBox->setChecked(background.autoStart);
    ui->sendInterval_combo->addItems(intervall_list);
    ui->sendInterval_combo->setEnabled(background.run);
    ui->sendInterval_combo->setCurrentIndex(storedIntervalIndex());

    const ExtDirSettings ext = loadExtDirSettings();
    ui->extAutouploadCheckBox->setChecked(ext.autoUpload);
    ui->extDir_pathInput->setEnabled(ext.autoUpload);
    ui->extDir_Btn->setEnabled(ext.autoUpload);
    watchDirectory = ext.watchList;
    ui->extDir_pathInput->setText(watchDirectory);

    connect(ui->confDir_Btn, &QAbstractButton::clicked, this, &Settings::open_confDir);
    connect(ui->LogDir_btn, &QAbstractButton::clicked, this, &Settings::open_logDir);

    // The dialog opens with the result of a test of the stored access data.
    if (!upload.addr.isEmpty() && !upload.user.isEmpty() && !upload.pass.isEmpty()) {
        testConnection(upload.user, upload.pass, upload.addr);
    }
    connect(ui->pB_testCon, &QAbstractButton::clicked, this, &Settings::test_ftp_con);
}

Settings::~Settings() = default;

void Settings::setFolderPicker(FolderPicker picker)
{
    folderPicker() = std::move(picker);
}

void Settings::accept()
{
    saveFailed = false;
    save_uploadTab();
    save_backgroundTab();
    save_extDirTab();
    if (saveFailed) {
        // Closing would silently drop the user's input; the dialog stays for another try.
        qCritical() << "Settings could not be saved to" << QSettings().fileName();
        QMessageBox::critical(this, "Fehler",
                              "Die Einstellungen konnten nicht gespeichert werden!\n"
                              "Bitte prüfen Sie die Schreibrechte für:\n" +
                                  QSettings().fileName());
        return;
    }
    qInfo() << "accepted settings dialog";
    QDialog::accept();
}

void Settings::save_uploadTab()
{
    saveFailed |=
        !saveUploadSettings({ui->uploadEditServer->text(), ui->uploadEditUser->text(),
                             ui->uploadEditPass->text(), ui->uploadOnStartCheckBox->isChecked()});
}

void Settings::save_backgroundTab()
{
    const BackgroundSettings values{ui->bgAutostartCheckBox->isChecked(),
                                    ui->bgRunCheckBox->isChecked(),
                                    intervalFromText(ui->sendInterval_combo->currentText())};
    bool runChanged = false;
    if (!saveBackgroundSettings(values, &runChanged)) {
        // Login item and mode follow the stored settings, which are unchanged.
        saveFailed = true;
        return;
    }
    QGuiApplication::setQuitOnLastWindowClosed(!values.run);
    if (runChanged) {
        // The tray icon exists only when the mode was on at start, so the mode needs a new run.
        qInfo() << "restarting App.";
        scheduleRestart();
    }
    Autostart().setAutostart(values.autoStart);
    qCritical() << "Background run settings saved";
}

void Settings::save_extDirTab()
{
    saveFailed |= !saveExtDirSettings({ui->extAutouploadCheckBox->isChecked(), watchDirectory});
}

void Settings::testConnection(QString user, QString password, QString server)
{
    CertificateFetcher fetcher(server);
    connect(&fetcher, &CertificateFetcher::connectionStatus, this,
            [this](const bool& status) { showConnectionStatus(status); });
    if (!user.isEmpty() && !password.isEmpty()) {
        fetcher.testConnection(user, password);
    }
}

void Settings::showConnectionStatus(bool connected)
{
    if (connected) {
        ui->lbl_statusConnection->setStyleSheet("color: green;");
        ui->lbl_statusConnection->setText("status: Verbindung erfolgreich hergestellt!");
    } else {
        ui->lbl_statusConnection->setStyleSheet("color: red;");
        ui->lbl_statusConnection->setText("status: keine Verbindung!");
    }
}

void Settings::open_extDir()
{
    const QString chosen = pickFolder();
    if (chosen.isEmpty()) {
        return;
    }
    qCritical() << "User selected watch directory" << chosen;
    if (watchDirectoryContains(watchDirectory, chosen)) {
        qCritical() << "Watch directory" << chosen << "already exists in list, not adding again";
        return;
    }
    watchDirectory = chosen;
    ui->extDir_pathInput->setText(watchDirectory);
}

void Settings::open_logDir()
{
    try {
        openFolderInFileManager(Log::getLogDir());
    } catch (const std::exception& error) {
        qWarning() << "Cannot open log folder:" << error.what();
    }
}

void Settings::open_confDir()
{
    const QFileInfo file(QSettings().fileName());
    if (!file.exists()) {
        qDebug() << "Settings file does not exist:" << file.absoluteFilePath();
        return;
    }
    const QUrl url = QUrl::fromLocalFile(file.absoluteFilePath());
    if (QDesktopServices::openUrl(url)) {
        return;
    }
    // Without desktop services in the platform plugin the freedesktop opener still works.
    if (!QProcess::startDetached("xdg-open", {url.toString()})) {
        qWarning() << "Could not open settings file" << file.absoluteFilePath();
    }
}

void Settings::extAutouploadCheckBox_stateChanged(int state)
{
    if (state == Qt::PartiallyChecked) {
        return;
    }
    ui->extDir_pathInput->setEnabled(state == Qt::Checked);
    ui->extDir_Btn->setEnabled(state == Qt::Checked);
}

void Settings::bgRunCheckBox_stateChanged(int state)
{
    if (state == Qt::PartiallyChecked) {
        return;
    }
    ui->sendInterval_combo->setEnabled(state == Qt::Checked);
}

void Settings::test_ftp_con()
{
    ui->lbl_statusConnection->setStyleSheet("color: white;");
    ui->lbl_statusConnection->setText("Verbindung testen ...");
    const QString server = ui->uploadEditServer->text();
    const QString user = ui->uploadEditUser->text();
    const QString password = ui->uploadEditPass->text();
    if (!server.isEmpty() && !user.isEmpty() && !password.isEmpty()) {
        testConnection(user, password, server);
    } else {
        ui->lbl_statusConnection->setStyleSheet("color: red;");
        ui->lbl_statusConnection->setText("Bitte füllen Sie alle Felder aus!");
    }
}
