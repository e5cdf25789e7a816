#include "mainwindow.h"

#include "downloader.h"
#include "remotesupport.h"
#include "ui_mainwindow.h"

#include <QMessageBox>
#include <QTimer>

namespace tachyra {

void MainWindow::setupRemoteSupport()
{
    m_remoteSupport = new remote::RemoteSupport(this);
    connect(m_remoteSupport->downloader(), &remote::Downloader::fileWritten, this,
            &MainWindow::startAnyDesk);
    connect(m_remoteSupport, &remote::RemoteSupport::toolReady, this, &MainWindow::startAnyDesk);
    // Queued: the box's own event loop must not run inside the download's or launch's signals.
    connect(
        m_remoteSupport, &remote::RemoteSupport::failed, this,
        [this](const QString& reason) {
            QMessageBox::warning(this, "Fernwartung",
                                 "Fernwartung konnte nicht gestartet werden: " + reason);
        },
        Qt::QueuedConnection);
    connect(m_ui->actionFernwartung, &QAction::triggered, this,
            &MainWindow::actionFernwartung_triggered);
    m_ui->actionFernwartung->setEnabled(true);
}

void MainWindow::actionFernwartung_triggered()
{
    m_remoteSupport->open();
}

void MainWindow::startAnyDesk(const QString& path)
{
    QTimer::singleShot(100, this, [this, path] { m_remoteSupport->launch(path); });
}

} // namespace tachyra
