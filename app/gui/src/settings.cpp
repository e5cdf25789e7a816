#include "settings.h"
#include "ui_settings.h"

#include "appsettings.h"
#include "autostart.h"
#include "log.h"
#include "openfolder.h"
#include "processrunner.h"
#include "restart.h"
#include "serveraddress.h"
#include "uploadsession.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>
#include <QtDebug>

#include <exception>

namespace tachyra {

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

Settings::Settings(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::Settings>())
{
    m_ui->setupUi(this);
    setWindowTitle("Einstellungen");

    // Qt 6.4 has no QCheckBox::checkStateChanged; stateChanged(int) carries the same states.
    connect(m_ui->extAutouploadCheckBox, &QCheckBox::stateChanged, this,
            &Settings::extAutouploadCheckBox_stateChanged);
    connect(m_ui->bgRunCheckBox, &QCheckBox::stateChanged, this,
            &Settings::bgRunCheckBox_stateChanged);
    connect(m_ui->extDir_Btn, &QAbstractButton::clicked, this, &Settings::open_extDir);
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &Settings::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &Settings::reject);

    const UploadSettings upload = loadUploadSettings();
    m_ui->uploadEditServer->setText(upload.addr);
    m_ui->uploadEditUser->setText(upload.user);
    m_ui->uploadEditPass->setText(upload.pass);
    m_ui->uploadOnStartCheckBox->setChecked(upload.uploadOnStart);
    m_ui->lbl_statusConnection->setText("Status: keine Daten");

    const BackgroundSettings background = loadBackgroundSettings();
    m_ui->bgRunCheckBox->setChecked(background.run);
    m_ui->bgAutostartCheckBox->setChecked(background.autoStart);
    m_ui->sendInterval_combo->addItems(intervall_list);
    m_ui->sendInterval_combo->setEnabled(background.run);
    m_ui->sendInterval_combo->setCurrentIndex(storedIntervalIndex());

    const ExtDirSettings ext = loadExtDirSettings();
    m_ui->extAutouploadCheckBox->setChecked(ext.autoUpload);
    m_ui->extDir_pathInput->setEnabled(ext.autoUpload);
    m_ui->extDir_Btn->setEnabled(ext.autoUpload);
    watchDirectory = ext.watchList;
    m_ui->extDir_pathInput->setText(watchDirectory);

    connect(m_ui->confDir_Btn, &QAbstractButton::clicked, this, &Settings::open_confDir);
    connect(m_ui->LogDir_btn, &QAbstractButton::clicked, this, &Settings::open_logDir);

    // The dialog opens with the result of a test of the stored access data.
    if (!upload.addr.isEmpty() && !upload.user.isEmpty() && !upload.pass.isEmpty()) {
        testConnection(upload.user, upload.pass, upload.addr);
    }
    connect(m_ui->pB_testCon, &QAbstractButton::clicked, this, &Settings::test_ftp_con);
}

Settings::~Settings() = default;

void Settings::setFolderPicker(FolderPicker picker)
{
    folderPicker() = std::move(picker);
}

void Settings::accept()
{
    const QString server = m_ui->uploadEditServer->text();
    if (!server.trimmed().isEmpty() && !parseServerAddress(server)) {
        // Stored, it would stop every upload; the dialog stays open for a correction.
        qCritical() << "Settings not saved: invalid server address" << server;
        QMessageBox::critical(this, "Fehler", invalidServerAddressUserText(server));
        return;
    }
    m_saveFailed = false;
    save_uploadTab();
    save_backgroundTab();
    save_extDirTab();
    if (m_saveFailed) {
        // Closing would silently drop the user's input; the dialog stays for another try.
        qCritical() << "Settings could not be saved to" << settingsFilePath();
        QMessageBox::critical(this, "Fehler",
                              "Die Einstellungen konnten nicht gespeichert werden!\n"
                              "Bitte prüfen Sie die Schreibrechte für:\n" +
                                  settingsFilePath());
        return;
    }
    qInfo() << "accepted settings dialog";
    QDialog::accept();
}

void Settings::save_uploadTab()
{
    m_saveFailed |= !saveUploadSettings({m_ui->uploadEditServer->text(),
                                         m_ui->uploadEditUser->text(), m_ui->uploadEditPass->text(),
                                         m_ui->uploadOnStartCheckBox->isChecked()});
}

void Settings::save_backgroundTab()
{
    const BackgroundSettings values{m_ui->bgAutostartCheckBox->isChecked(),
                                    m_ui->bgRunCheckBox->isChecked(),
                                    intervalFromText(m_ui->sendInterval_combo->currentText())};
    bool runChanged = false;
    if (!saveBackgroundSettings(values, &runChanged)) {
        // Login item and mode follow the stored settings, which are unchanged.
        m_saveFailed = true;
        return;
    }
    if (runChanged) {
        // The tray icon exists only when the mode was on at start, so the mode needs a new run;
        // until then this run keeps its mode (the window asks for the tray icon itself).
        qInfo() << "restarting App.";
        scheduleRestart();
    }
    Autostart().setAutostart(values.autoStart);
    qCritical() << "Background run settings saved";
}

void Settings::save_extDirTab()
{
    m_saveFailed |= !saveExtDirSettings({m_ui->extAutouploadCheckBox->isChecked(), watchDirectory});
}

void Settings::testConnection(QString user, QString password, QString server)
{
    if (!user.isEmpty() && !password.isEmpty()) {
        showConnectionStatus(UploadSession::testConnection(server, user, password));
    }
}

void Settings::showConnectionStatus(bool connected)
{
    if (connected) {
        m_ui->lbl_statusConnection->setStyleSheet("color: green;");
        m_ui->lbl_statusConnection->setText("status: Verbindung erfolgreich hergestellt!");
    } else {
        m_ui->lbl_statusConnection->setStyleSheet("color: red;");
        m_ui->lbl_statusConnection->setText("status: keine Verbindung!");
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
    m_ui->extDir_pathInput->setText(watchDirectory);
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
    const QFileInfo file(settingsFilePath());
    if (!file.exists()) {
        qDebug() << "Settings file does not exist:" << file.absoluteFilePath();
        return;
    }
    const QUrl url = QUrl::fromLocalFile(file.absoluteFilePath());
    if (QDesktopServices::openUrl(url)) {
        return;
    }
    // Without desktop services in the platform plugin the freedesktop opener still works.
    if (!ProcessRunner::startDetached("xdg-open", {url.toString()})) {
        qWarning() << "Could not open settings file" << file.absoluteFilePath();
    }
}

void Settings::extAutouploadCheckBox_stateChanged(int state)
{
    if (state == Qt::PartiallyChecked) {
        return;
    }
    m_ui->extDir_pathInput->setEnabled(state == Qt::Checked);
    m_ui->extDir_Btn->setEnabled(state == Qt::Checked);
}

void Settings::bgRunCheckBox_stateChanged(int state)
{
    if (state == Qt::PartiallyChecked) {
        return;
    }
    m_ui->sendInterval_combo->setEnabled(state == Qt::Checked);
}

void Settings::test_ftp_con()
{
    m_ui->lbl_statusConnection->setStyleSheet("color: white;");
    m_ui->lbl_statusConnection->setText("Verbindung testen ...");
    const QString server = m_ui->uploadEditServer->text();
    const QString user = m_ui->uploadEditUser->text();
    const QString password = m_ui->uploadEditPass->text();
    if (!server.isEmpty() && !user.isEmpty() && !password.isEmpty()) {
        testConnection(user, password, server);
    } else {
        m_ui->lbl_statusConnection->setStyleSheet("color: red;");
        m_ui->lbl_statusConnection->setText("Bitte füllen Sie alle Felder aus!");
    }
}

} // namespace tachyra
