#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "appsettings.h"
#include "archive.h"
#include "carddownload.h"
#include "cardwatcher.h"
#include "complianceparts.h"
#include "drivernames.h"
#include "fatalerrorbox.h"
#include "labelicon.h"
#include "migration.h"
#include "openfolder.h"
#include "uploadcandidates.h"
#include "version.h"

#include <tvxcard/drivercard.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtDebug>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace tachyra {

namespace {

constexpr const char* kSupportAddress = "support@tachyra.example";

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), m_ui(std::make_unique<Ui::MainWindow>()),
      m_cardWatcher(new CardWatcher(this))
{
    m_ui->setupUi(this);
    qInfo() << "Starting Tachyra version: " << kTachyraVersion;

    connect(m_ui->cBox_Kartenleser, &QComboBox::currentIndexChanged, this,
            &MainWindow::selectedReaderChanged);
    m_ui->menuBar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_ui->mainToolBar->setContextMenuPolicy(Qt::PreventContextMenu);

    setLabelIcon(m_ui->lbl_KartenleserResponse, kIconUnknown);
    setLabelIcon(m_ui->lbl_ServerResponse, kIconUnknown);
    setLabelIcon(m_ui->lbl_UploadResponse, kIconUnknown);

    migrateUserData();

    m_ui->actionFernwartung->setVisible(true);
    connect(m_ui->btn_Read, &QPushButton::clicked, this, &MainWindow::btnRead_clicked);
    connect(m_ui->progressBar, &QProgressBar::valueChanged, this,
            &MainWindow::progressBar_valueChanged);
    connect(m_ui->actionBeenden, &QAction::triggered, this, &MainWindow::actionBeenden_triggered);
    connect(m_ui->actionSettings, &QAction::triggered, this, &MainWindow::actionSettings_triggered);
    setupBackgroundTimer();
    setupUpdates();
    setupRemoteSupport();
    connect(m_ui->actionZum_Archiv, &QAction::triggered, this,
            &MainWindow::actionZum_Archiv_triggered);
    connect(m_ui->action_ber_Tachyra, &QAction::triggered, this,
            &MainWindow::action_ber_Tachyra_triggered);
    connect(m_ui->actionsenden_ohne_auslesen, &QAction::triggered, this,
            &MainWindow::actionSenden_ohne_auslesen_triggered);
    connect(m_ui->actionAuswerten, &QAction::triggered, this,
            &MainWindow::action_auswerten_triggered);

    connect(m_cardWatcher, &CardWatcher::readersChanged, this, &MainWindow::readersChanged);
    connect(m_cardWatcher, &CardWatcher::driverCardInserted, this, &MainWindow::driverCardInserted);
    connect(m_cardWatcher, &CardWatcher::nonDriverCardInserted, this,
            &MainWindow::nonDriverCardInserted);
    connect(m_cardWatcher, &CardWatcher::cardCommsFailed, this, &MainWindow::cardCommsFailed);
    connect(m_cardWatcher, &CardWatcher::cardRemoved, this, &MainWindow::cardRemoved);

    setupCompliance();
    m_cardWatcher->startRefreshing();
    setAttribute(Qt::WA_DeleteOnClose, false);
    uploadOnStartIfWanted();
}

MainWindow::~MainWindow() = default;

void MainWindow::uploadOnStartIfWanted()
{
    if (!settingValue(settingskeys::kUploadOnStart).toBool()) {
        qDebug() << "Upload on start disabled, doing nothing";
        return;
    }
    qDebug() << "Upload on start enabled, uploading...";
    QList<QFileInfo> files;
    try {
        files = archiveGetDddFiles();
    } catch (const std::exception& error) {
        qCritical() << "Could not list the archive for the upload on start:" << error.what();
    }
    files += extDirGetDDDFiles();
    if (files.isEmpty()) {
        qDebug() << "No files to upload, doing nothing";
        return;
    }
    // uploadFTP lists the files again itself; the list here only decided whether to start.
    uploadFTP();
}

void MainWindow::readersChanged(std::vector<std::string> reader_names)
{
    {
        const QSignalBlocker blocker(m_ui->cBox_Kartenleser);
        m_ui->cBox_Kartenleser->clear();
    }
    QStringList names;
    for (const std::string& name : reader_names) {
        qCritical() << "Found reader:" << name.c_str();
        names << QString::fromStdString(name);
    }
    if (!names.isEmpty()) {
        m_ui->cBox_Kartenleser->addItems(names);
        setLabelIcon(m_ui->lbl_KartenleserResponse, kIconOk);
        // Another reader plugged in leaves an inserted card where it is: keep its driver's name
        // (the watcher reports the removal should the card be gone).
        if (!driverCard) {
            m_ui->lbl_Drivername->setText("Keine Karte gesteckt!");
        }
        return;
    }
    setLabelIcon(m_ui->lbl_KartenleserResponse, kIconError);
    m_ui->lbl_Drivername->setText("Kein Kartenleser gefunden!");
    m_ui->lbl_LastDownload->clear();
    qCritical() << "Reader NOT found!";
    // Without a reader there is no card to read; a read button left active would only fail.
    driverCard.reset();
    m_ui->btn_Read->setEnabled(false);
}

void MainWindow::selectedReaderChanged(int index)
{
    if (index < 0) {
        qCritical() << "Card reader combo box value invalid, ignoring";
        return;
    }
    qCritical() << "Setting active reader to reader with index" << QString::number(index) << "name"
                << m_ui->cBox_Kartenleser->currentText();
    // The user may pick a reader from the combo box at any time: a PC/SC error here must not
    // escape into the event loop.
    try {
        m_cardWatcher->setActiveReaderIdx(static_cast<unsigned long>(index));
    } catch (const std::exception& error) {
        qCritical() << "Could not select reader:" << error.what();
    }
}

void MainWindow::driverCardInserted(std::shared_ptr<tvxcard::DriverCard> card,
                                    pcsc_cpp::Reader /*reader*/)
{
    driverCard = card;
    m_ui->lbl_Drivername->setText("Fahrerkarte gefunden!");
    try {
        const tvxcard::DriverID id = card->downloadDriverID();
        const QString name = driverDisplayName(id);
        m_ui->lbl_Drivername->setText(name);
        qInfo() << "Driver card of" << name;
        m_ui->btn_Read->setEnabled(true);
        showLastDownload(*card);
    } catch (const std::exception& error) {
        m_ui->lbl_Drivername->setText("Fehler beim lesen des Fahrernamens!");
        qCritical() << "Could NOT read driver name! Exception: " << error.what();
        m_ui->btn_Read->setEnabled(false);
    }
}

void MainWindow::nonDriverCardInserted()
{
    m_ui->lbl_Drivername->setText("Karte ist keine Fahrerkarte!");
    m_ui->lbl_LastDownload->clear();
    m_ui->btn_Read->setEnabled(false);
}

void MainWindow::cardCommsFailed()
{
    m_ui->lbl_Drivername->setText("Fehler, Karte neu einstecken!");
    m_ui->lbl_LastDownload->clear();
    m_ui->btn_Read->setEnabled(false);
}

void MainWindow::cardRemoved()
{
    driverCard.reset();
    m_ui->btn_Read->setEnabled(false);
    m_ui->lbl_Drivername->setText("Keine Karte gesteckt!");
    m_ui->lbl_LastDownload->clear();
    m_ui->progressBar->setValue(0);
}

void MainWindow::btnRead_clicked()
{
    qCritical() << "User clicked card read button";
    if (!driverCard) {
        qCritical() << "User was able to click card read button despite there being no driver "
                       "card! This is a bug.";
        return;
    }
    m_ui->btn_Read->setEnabled(false);
    // The card stays locked by our transaction during the read: a switch of readers would let
    // the watcher connect to it again and wait for that lock on this very thread.
    m_ui->cBox_Kartenleser->setEnabled(false);
    setLabelIcon(m_ui->lbl_ServerResponse, kIconUnknown);
    setLabelIcon(m_ui->lbl_UploadResponse, kIconUnknown);
    m_ui->progressBar->setValue(0);

    try {
        const QString fileName = writeDriverDataToFile();
        if (m_ui->rBtn_Upload->isChecked()) {
            // "Hochladen": the whole archive goes, the new file with it.
            uploadFTP();
        } else {
            openArchiveMsgBox(fileName);
        }
    } catch (const std::exception& error) {
        showFatalErrorBox(error);
        qCritical() << error.what();
    }
    m_ui->progressBar->setValue(0);
    m_ui->cBox_Kartenleser->setEnabled(true);
    // A card pulled during the read has emptied driverCard: the button stays off then.
    m_ui->btn_Read->setEnabled(driverCard.has_value());
}

QString MainWindow::writeDriverDataToFile()
{
    if (!driverCard) {
        qCritical() << "Attempt to download from nonexisting card! Aborting";
        throw std::runtime_error("Attempt to download from nonexisting card! Aborting");
    }
    // Our own reference: a removal handled while events run below only empties driverCard.
    const std::shared_ptr<tvxcard::DriverCard> card = *driverCard;
    m_ui->progressBar->setValue(0);
    // A second-generation card has more steps; the card is asked before the download starts.
    m_ui->progressBar->setMaximum(card->downloadSteps());
    const auto afterWrite = [this](const StoredDownload& stored) { checkStoredDownload(stored); };
    const CardDownloadResult result = downloadCardToArchive(
        *card,
        [this](int stepsDone) {
            // Repaint and let the watcher notice a pulled card, but hold back clicks and keys until
            // the card is released: a menu action or dialog started here would run inside the
            // card's transaction.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            // The bar has one step per progress call: full at the download's last step.
            m_ui->progressBar->setValue(std::min(stepsDone, m_ui->progressBar->maximum()));
            qCritical() << "Progress:" << stepsDone + 1 << "/" << m_ui->progressBar->maximum();
        },
        afterWrite);
    if (!result.ok()) {
        throw std::runtime_error(result.error.toStdString());
    }
    m_ui->progressBar->setValue(0);
    return result.fileName;
}

void MainWindow::openArchiveMsgBox(QString fileName)
{
    QMessageBox box(this);
    box.setWindowIcon(QIcon(":/icons/img/png/logo_256x256.png"));
    box.setWindowTitle("Tachyra");
    box.setIcon(QMessageBox::Information);
    box.setText("Fahrerdaten wurden erfolgreich gespeichert. \n Die Dateien finden Sie im Archiv.");
    QPushButton* openButton = box.addButton("Archiv öffnen", QMessageBox::ActionRole);
    QPushButton* evaluateButton = box.addButton("Daten Auswerten", QMessageBox::ActionRole);
    box.addButton("Schließen", QMessageBox::ActionRole);
    addVerificationToBox(box);
    box.exec();
    if (box.clickedButton() == openButton) {
        openArchive();
    } else if (box.clickedButton() == evaluateButton) {
        evaluateWrittenFile(fileName);
    }
}

void MainWindow::openArchive()
{
    try {
        openFolderInFileManager(archiveGetDirectory());
    } catch (const std::exception& error) {
        showFatalErrorBox(error);
        qCritical() << error.what();
    }
}

void MainWindow::progressBar_valueChanged(int value)
{
    m_ui->progressBar->setValue(value);
}

void MainWindow::actionBeenden_triggered()
{
    qInfo() << "action Beenden triggered";
    stopAllUploads();
    QCoreApplication::quit();
}

void MainWindow::actionZum_Archiv_triggered()
{
    openArchive();
}

void MainWindow::action_ber_Tachyra_triggered()
{
    QMessageBox box;
    box.setWindowIcon(QIcon(":/icons/img/png/logo_256x256.png"));
    box.setWindowTitle("Tachyra");
    box.setIcon(QMessageBox::Information);
    box.setText(QString(" Tachyra Version ") + kTachyraVersion + "\n vom " + __DATE__ + " " +
                __TIME__ + "\n " + kSupportAddress);
    box.addButton("Schließen", QMessageBox::ActionRole);
    box.exec();
}

} // namespace tachyra
