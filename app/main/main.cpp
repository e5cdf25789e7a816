#include "appsettings.h"
#include "autouploader.h"
#include "globals.h"
#include "instancecheck.h"
#include "log.h"
#include "mainwindow.h"
#include "processinfo.h"
#include "storage.h"
#include "trayicon.h"
#include "uploadsession.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QtDebug>

#include <cstdlib>
#include <exception>
#include <optional>

namespace tachyra {
namespace {

void refuseSecondInstance()
{
    qInfo() << "Checking for other open instances";
    const qint64 ownPid = QCoreApplication::applicationPid();
    const auto other = findOtherInstance(ProcessInfo::enumerate(), ownPid);
    if (!other) {
        qInfo() << "No other instances found, continuing";
        return;
    }
    qCritical() << "Other instances with pid: " << other->pid()
                << " found, current pid is: " << ownPid << ", terminating!";
    QMessageBox box(QMessageBox::Critical, "Fehler",
                    "Tachyra läuft bereits!\nBitte nutzen Sie die bereits offene Instanz!",
                    QMessageBox::Ok);
    box.exec();
    std::exit(1);
}

// The program cannot run without its log file and settings location.
[[noreturn]] void failStartup(const std::exception& error)
{
    qCritical() << "Start-up failed:" << error.what();
    QMessageBox box(QMessageBox::Critical, "Schwerwiegender Fehler!",
                    QString::fromUtf8(error.what()), QMessageBox::Ok);
    box.exec();
    std::exit(1);
}

} // namespace
} // namespace tachyra

int main(int argc, char* argv[])
{
    using namespace tachyra;
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
    QApplication app(argc, argv);
    // Lines written before the log file opens get the same format on standard output.
    qSetMessagePattern(kLogMessagePattern);
    qInstallMessageHandler(logMessageHandler);

    if (const auto pid = predecessorPid(QCoreApplication::arguments())) {
        waitForProcessToEnd(*pid);
    }
    refuseSecondInstance();

    QCoreApplication::setOrganizationName("TVX");
    QCoreApplication::setOrganizationDomain("tachyra.example");
    QCoreApplication::setApplicationName("Tachyra");

    try {
        Log::enableLogToFile();
        configureQSettings();
    } catch (const std::exception& error) {
        failStartup(error);
    }

    // Owned here for the whole event loop, as the automatic uploader below.
    std::optional<TrayIcon> trayIcon;
    if (settingValue(settingskeys::kBgRun).toBool()) {
        trayIcon.emplace(nullptr);
        qCritical() << "Running in the background requested, not closing after window is closed";
        QGuiApplication::setQuitOnLastWindowClosed(false);
    } else {
        qCritical() << "Not going to run in the background";
    }
    std::optional<AutoUploader> autoUploader;
    if (settingValue(settingskeys::kExtAutoUpload).toBool()) {
        qCritical() << "Automatic external directory upload requested, watching for changes";
        autoUploader.emplace();
        autoUploader->forceRescan();
    } else {
        qCritical() << "Not watching for changes";
    }

    QApplication::setWindowIcon(QIcon(":/icons/img/png/logo_256x256.png"));

    auto* window = new MainWindow();
    theMainWindow = window;
    if (trayIcon) {
        window->attachTray(&*trayIcon);
    }
    if (autoUploader) {
        window->followUploadsOf(autoUploader->session());
    }
    window->show();

    const int result = app.exec();
    // Also the automatic uploader's workers, and those left running when the tray menu quits.
    // Stopped workers finish the file they are sending; let them, rather than cut a transfer
    // (and its thread) off at exit.
    UploadSession::stopAll();
    if (!UploadSession::waitForAll(35000)) {
        // Tearing down the application and the shared queue under a running worker would crash.
        // A file is only deleted after the server confirmed it, so ending here loses nothing.
        qCritical() << "Upload workers still running at exit, ending without clean-up";
        std::_Exit(result);
    }
    return result;
}
