#pragma once

#include <QList>
#include <QString>

namespace tachyra {

// One running process, as read from the /proc file system (no child process is started).
class ProcessInfo
{
public:
    ProcessInfo() = default;

    unsigned int pid() const { return m_pid; }
    QString name() const { return m_name; }
    QString commandLine() const { return m_commandLine; }

    void setPid(unsigned int pid) { m_pid = pid; }
    void setName(const QString& name) { m_name = name; }
    void setCommandLine(const QString& commandLine) { m_commandLine = commandLine; }

    // All processes of the machine.
    static QList<ProcessInfo> enumerate();
    // The same from another proc root, so tests can feed a prepared tree.
    static QList<ProcessInfo> enumerateFrom(const QString& procRoot);

private:
    unsigned int m_pid = 0;
    QString m_name;
    QString m_commandLine;
};

} // namespace tachyra
