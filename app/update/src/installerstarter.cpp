#include "installerstarter.h"

#include <QProcess>

namespace tachyra {

namespace {

InstallerStarter& replacement()
{
    static InstallerStarter starter;
    return starter;
}

} // namespace

bool startInstaller(const QString& program, const QStringList& arguments)
{
    if (replacement())
        return replacement()(program, arguments);
    return QProcess::startDetached(program, arguments);
}

void setInstallerStarter(InstallerStarter starter)
{
    replacement() = std::move(starter);
}

} // namespace tachyra
