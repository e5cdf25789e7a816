#pragma once

#include <QString>
#include <QTemporaryDir>

// A temporary working directory in portable mode: settings, archive and logs of a test live in
// "config" and "data" below it, and nothing of the user's is touched. The previous working
// directory comes back on destruction.
class PortableWorkDir final
{
public:
    PortableWorkDir();
    ~PortableWorkDir();
    PortableWorkDir(const PortableWorkDir&) = delete;
    PortableWorkDir& operator=(const PortableWorkDir&) = delete;

    bool isValid() const;
    // The absolute path of the working directory.
    QString path() const;
    // An absolute path below the working directory.
    QString filePath(const QString& relative) const;

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
    bool m_valid = false;
};
