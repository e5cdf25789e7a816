#include "autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

namespace tachyra {

namespace {

void runScript(const QString& script)
{
    QProcess::execute("osascript", {"-e " + script});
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
    QProcess process;
    process.start("osascript",
                  {"-e tell application \"System Events\" to get the path of every login item"},
                  QIODevice::ReadWrite);
    process.waitForFinished(3000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).contains(appPath());
}

} // namespace tachyra
