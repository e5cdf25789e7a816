#include "autostart.h"

#include "processrunner.h"

#include <QCoreApplication>
#include <QDir>

namespace tachyra {

namespace {

void runScript(const QString& script)
{
    ProcessRunner::run({"osascript", {"-e " + script}, {}});
}

} // namespace

QString Autostart::appPath() const
{
    // The executable sits in <bundle>/Contents/MacOS; the login item points at the bundle.
    QDir dir(QCoreApplication::applicationDirPath());
    dir.cdUp();
    dir.cdUp();
    return dir.absolutePath();
}

QString Autostart::appName() const
{
    return QCoreApplication::applicationName();
}

void Autostart::setAutostart(bool enable)
{
    runScript("tell application \"System Events\" to delete every login item whose name is \"" +
              appName() + "\"");
    if (enable) {
        runScript("tell application \"System Events\" to make login item at end with properties "
                  "{path:\"" +
                  appPath() + "\", hidden:true, name: \"" + appName() + "\"}");
    }
}

bool Autostart::isAutostart() const
{
    const ProcessRunner::Outcome outcome = ProcessRunner::run(
        {"osascript",
         {"-e tell application \"System Events\" to get the path of every login item"},
         {},
         3000});
    return QString::fromLocal8Bit(outcome.standardOutput).contains(appPath());
}

} // namespace tachyra
