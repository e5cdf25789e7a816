#include "installerstarter.h"

#include "processrunner.h"

namespace tachyra {

bool startInstaller(const QString& program, const QStringList& arguments)
{
    return ProcessRunner::startDetached(program, arguments);
}

} // namespace tachyra
