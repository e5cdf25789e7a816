#include "restart.h"

#include "processrunner.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtDebug>

namespace tachyra {

QStringList restartArguments(const QStringList& commandLine, qint64 ownPid)
{
    QStringList arguments = commandLine.mid(1);
    arguments << QString::number(ownPid);
    return arguments;
}

void scheduleRestart()
{
    const QStringList commandLine = QCoreApplication::arguments();
    const QString program = commandLine.value(0);
    const QStringList arguments = restartArguments(commandLine, QCoreApplication::applicationPid());
    QTimer::singleShot(0, QCoreApplication::instance(), [program, arguments] {
        if (!ProcessRunner::startDetached(program, arguments)) {
            // Quitting now would leave the user without the program; the new mode applies at the
            // next start instead.
            qCritical() << "Failed to restart" << program << arguments << ", keeping this instance";
            return;
        }
        // exit() rather than quit(): quit() is ignored unless the main loop runs (Qt 6).
        QCoreApplication::exit(0);
    });
}

} // namespace tachyra
