#include "mainwindow.h"

#include "httpclient.h"
#include "httpfetch.h"
#include "ui_mainwindow.h"
#include "updatecheck.h"
#include "updatemanifesturl.h"
#include "updater.h"

#include <QDebug>
#include <QMessageBox>

namespace tachyra {

namespace {

// A manifest is four short lines.
constexpr qint64 kMaxManifestBytes = 64 * 1024;

} // namespace

void MainWindow::setupUpdates()
{
    const bool configured = !updateManifestUrl().isEmpty();
    m_ui->actionUpdate->setEnabled(configured);
    if (!configured) {
        qCritical() << "This build names no update manifest URL: no update check, no update menu";
        return;
    }
    connect(m_ui->actionUpdate, &QAction::triggered, this, &MainWindow::actionUpdate_triggered);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Once per run, and only when the window is there to ask from.
    if (m_updateCheckStarted || updateManifestUrl().isEmpty())
        return;
    m_updateCheckStarted = true;
    auto* client = new net::HttpClient(this);
    net::HttpFetch* reply = client->get(updateManifestUrl(), kMaxManifestBytes);
    connect(reply, &net::HttpFetch::finished, this, [this, reply] { updateCheckWindows(reply); });
}

void MainWindow::updateCheckWindows(net::HttpFetch* reply)
{
    reply->deleteLater();
    const std::optional<Update> update = newerUpdateIn(*reply);
    if (!update)
        return;
    QMessageBox box(QMessageBox::Question, "Update verfügbar!",
                    "Eine neue Version der Software steht zum Download bereit!",
                    QMessageBox::Yes | QMessageBox::No);
    box.setInformativeText("Updater öffnen?");
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() == QMessageBox::Yes)
        actionUpdate_triggered();
}

void MainWindow::actionUpdate_triggered()
{
    if (m_updater) {
        m_updater->raise();
        m_updater->activateWindow();
        return;
    }
    m_updater = new Updater(this);
    m_updater->setAttribute(Qt::WA_DeleteOnClose);
    m_updater->show();
}

} // namespace tachyra
