#include "fatalerrorbox.h"

#include "globals.h"
#include "mainwindow.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>

namespace tachyra {

namespace {

// Parentless so that it stays visible while the window is busy; freed with the application.
QPointer<QMessageBox> sharedBox;

} // namespace

QMessageBox* fatalErrorBox()
{
    return sharedBox.data();
}

void showFatalErrorBox(const std::exception& error)
{
    if (theMainWindow && *theMainWindow && (*theMainWindow)->isHidden()) {
        return;
    }
    if (!sharedBox) {
        sharedBox = new QMessageBox();
        // QMessageBox is application-modal by default; this one must not block the window.
        sharedBox->setWindowModality(Qt::NonModal);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, sharedBox.data(),
                         &QObject::deleteLater);
    }
    sharedBox->setWindowTitle("Schwerwiegender Fehler!");
    // Error texts carry file names made from card text: never let them render as markup.
    sharedBox->setTextFormat(Qt::PlainText);
    sharedBox->setText(QString::fromUtf8(error.what()));
    sharedBox->setIcon(QMessageBox::Critical);
    if (!sharedBox->isVisible()) {
        sharedBox->show();
    }
}

} // namespace tachyra
