#pragma once

#include <pcsc-cpp/reader.h>

#include <QFileInfo>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMessageBox;

namespace Ui {
class MainWindow;
}
namespace tvxcard {
class DriverCard;
}
namespace tachyra {

class CardWatcher;
class EvaluationWebserver;
class Journal;
class TrayIcon;
struct ComplianceParts;
struct StoredDownload;
class Updater;
class UploadSession;
namespace remote {
class RemoteSupport;
} // namespace remote
namespace net {
class HttpFetch;
} // namespace net

// The program's only main window: reader and card state, the card-reading flow and the menus.
// Upload, background and dialog members live in mainwindow_<area>.cpp beside this file.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Downloads the inserted card into the archive, then stamps the card's last-download time
    // (downloadCardToArchive, with the progress bar).
    // Returns the bare archive file name; throws std::exception, leaving no file and no stamp.
    QString writeDriverDataToFile();
    // Tells the user the download is stored and offers the archive or an evaluation.
    void openArchiveMsgBox(QString fileName);
    // Shows the archive folder in the desktop's file manager.
    static void openArchive();

    CardWatcher* watcher() const { return m_cardWatcher; }

    // Queues the archive (and the watched folder when auto-upload is on) and starts four
    // workers that delete each file once the server has it. See mainwindow_upload.cpp.
    void uploadFTP();
    // Every running worker finishes its current file and stops; the rest stays queued.
    void stopAllUploads();
    // Back from the tray: stops the background uploads, resumes card polling, shows the window.
    void restoreFromTray();

    // The tray of background mode, for the daily reminder of overdue cards (which starts
    // here); see mainwindow_compliance.cpp.
    void attachTray(TrayIcon* tray);
    Journal& journal();
    // For every session that uploads, the window's or the automatic uploader's: one journal row
    // for every upload its server confirms; the warning icon and, once per run, the box or tray
    // message when its files went over plain FTP because the server's certificate changed.
    void followUploadsOf(UploadSession& session);
    void actionFahreruebersicht_triggered();
    // Starts the downloaded remote-support tool after 100 ms; see mainwindow_remote.cpp.
    void startAnyDesk(const QString& path);

public slots:
    void readersChanged(std::vector<std::string> reader_names);
    void driverCardInserted(std::shared_ptr<tvxcard::DriverCard> card, pcsc_cpp::Reader reader);
    void nonDriverCardInserted();
    void cardCommsFailed();
    void cardRemoved();
    void selectedReaderChanged(int index);
    void displayFailedFiles(int count, QString path);
    void btnRead_clicked();
    void progressBar_valueChanged(int value);
    void actionBeenden_triggered();
    void actionZum_Archiv_triggered();
    void action_ber_Tachyra_triggered();
    void actionSenden_ohne_auslesen_triggered();
    void ftpUploaded();
    void ftpError(QString message, QString userMessage);
    void actionSettings_triggered();
    void timerFinished();
    // The start-up check's manifest reply: offers the update dialog when a newer version is out.
    void updateCheckWindows(net::HttpFetch* reply);
    void actionUpdate_triggered();
    void actionFernwartung_triggered();
    // The "Auswerten" menu entry and the dialog's choice; see mainwindow_evaluation.cpp.
    void action_auswerten_triggered();
    void evaluationRequested(QString file);

protected:
    // In background mode the window goes to the tray instead of closing; see
    // mainwindow_background.cpp.
    void closeEvent(QCloseEvent* event) override;
    // The first show starts the one update check of the run; see mainwindow_update.cpp.
    void showEvent(QShowEvent* event) override;

private:
    // Start-up hooks; see mainwindow.cpp.
    void uploadOnStartIfWanted();
    void setupBackgroundTimer();
    void setupUpdates();
    UploadSession& uploadSession();
    void plainFtpUsed();
    // Signature check and journal after each read, the card's last download, the overview.
    void setupCompliance();
    void checkStoredDownload(const StoredDownload& download);
    void addVerificationToBox(QMessageBox& box);
    void showLastDownload(tvxcard::DriverCard& card);
    void showOverdueReminder(const QString& text);
    // Queued from the session's workers: the journal is written on this thread only.
    void journalUploadsOf(UploadSession& session);
    void setupRemoteSupport();
    // A new evaluation server for the file just written (the saved-data box's button).
    void evaluateWrittenFile(const QString& fileName);
    void replaceEvaluationServer(const QList<QFileInfo>& watchedFiles);
    void showEvaluationUrl(const QUrl& url);

    std::unique_ptr<Ui::MainWindow> m_ui;
    CardWatcher* m_cardWatcher = nullptr;
    std::optional<std::shared_ptr<tvxcard::DriverCard>> driverCard;
    // Made by the first upload; a child of the window, it stops and waits for its workers.
    UploadSession* m_uploadSession = nullptr;
    // A file of the window's latest upload went over plain FTP: the server icon stays a warning.
    bool m_plainFtpSinceUploadStart = false;
    // The user was told about plain FTP in this run (the window lives as long as the run).
    bool m_toldAboutPlainFtp = false;
    QTimer backgroundTimer{this};
    bool m_updateCheckStarted = false;
    QPointer<Updater> m_updater;
    std::unique_ptr<ComplianceParts> m_compliance;
    remote::RemoteSupport* m_remoteSupport = nullptr;
    QPointer<EvaluationWebserver> m_evaluationServer;
};

} // namespace tachyra
