#include "restart.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <QtDebug>

namespace tachyra {

namespace {

DetachedStarter& starter()
{
    static DetachedStarter current = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    return current;
}

} // namespace

void setDetachedStarter(DetachedStarter replacement)
{
    starter() = std::move(replacement);
}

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
        if (!starter()(program, arguments)) {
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
