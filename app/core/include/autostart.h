#pragma once

#include <QString>

namespace tachyra {

// The user's login item for this program. One implementation per platform lives in
// platform/<os>/autostart_<os>.cpp; callers create a temporary object.
class Autostart final
{
public:
    // The path the login item starts: the application bundle on macOS, the executable on Linux.
    QString appPath() const;
    // The name the login item carries (the application name).
    QString appName() const;
    // Removes every login item named after the application and, when enable is set, adds one
    // for appPath(). Failures of the platform mechanism are logged, not reported.
    void setAutostart(bool enable);
    // Whether a login item starts appPath().
    bool isAutostart() const;
};

} // namespace tachyra
