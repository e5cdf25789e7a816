// The main window's part of the evaluation: the "Auswerten" menu entry, the evaluation dialog,
// and one evaluation web server per evaluation.

#include "mainwindow.h"

#include "archive.h"
#include "evaluation.h"
#include "evaluationwebserver.h"
#include "fatalerrorbox.h"
#include "uploadcandidates.h"

#include <QDebug>
#include <QMessageBox>

namespace tachyra {

void MainWindow::action_auswerten_triggered()
{
    qCritical() << "User requested evaluation";
    try {
        const QList<QFileInfo> archived = archiveGetDddFiles();
        const QList<QFileInfo> watched = extDirGetDDDFiles();
        if (archived.isEmpty() && watched.isEmpty()) {
            qCritical() << "User requested evaluation but archive is empty. Doing nothing.";
            QMessageBox::warning(this, "Archiv leer",
                                 "Das Archiv ist leer. Keine Auswertung möglich.", QMessageBox::Ok);
            return;
        }
        // The server first: it outlives the dialog and serves the page that is opened.
        replaceEvaluationServer(watched);
        Evaluation dialog(this);
        dialog.addFiles(archived);
        dialog.addFiles(watched);
        connect(&dialog, &Evaluation::evaluate, this, [this, &dialog](const QString& file) {
            // One dialog, at most one evaluation.
            disconnect(&dialog, nullptr, nullptr, nullptr);
            evaluationRequested(file);
        });
        dialog.exec();
    } catch (const std::exception& error) {
        qCritical() << "Evaluation failed:" << error.what();
        showFatalErrorBox(error);
    }
}

void MainWindow::evaluationRequested(QString file)
{
    qCritical() << "User requested evaluation of" << file;
    if (m_evaluationServer)
        m_evaluationServer->openDDDInBrowser(file);
}

void MainWindow::evaluateWrittenFile(const QString& fileName)
{
    replaceEvaluationServer({});
    evaluationRequested(fileName);
}

void MainWindow::replaceEvaluationServer(const QList<QFileInfo>& watchedFiles)
{
    // Destroyed before the next is built: pages of earlier evaluations can no longer load.
    delete m_evaluationServer;
    m_evaluationServer = new EvaluationWebserver(this);
    m_evaluationServer->setExtraFiles(watchedFiles);
    connect(m_evaluationServer, &EvaluationWebserver::browserNotOpened, this,
            &MainWindow::showEvaluationUrl);
}

void MainWindow::showEvaluationUrl(const QUrl& url)
{
    QMessageBox box(QMessageBox::Information, "Auswertung",
                    "Der Browser konnte nicht geöffnet werden. Bitte öffnen Sie diese Adresse in "
                    "Ihrem Browser:",
                    QMessageBox::Ok, this);
    box.setInformativeText(url.toString(QUrl::FullyEncoded));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

} // namespace tachyra
