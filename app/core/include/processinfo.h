#pragma once

#include <QList>
#include <QString>

namespace tachyra {

// One running process, as read from the /proc file system.
class QProcessInfo
{
public:
    QProcessInfo() = default;

    unsigned int pid() const { return m_pid; }
    QString name() const { return m_name; }
    QString commandLine() const { return m_commandLine; }
    QString windowTitle() const { return m_windowTitle; }

    void setPid(unsigned int pid) { m_pid = pid; }
    void setName(const QString& name) { m_name = name; }
    void setCommandLine(const QString& commandLine) { m_commandLine = commandLine; }
    void setWindowTitle(const QString& windowTitle) { m_windowTitle = windowTitle; }

    // All processes of the machine. Window titles are never filled (the program does not ask).
    static QList<QProcessInfo> enumerate(bool fillWindowTitles);
    // The same from another proc root, so tests can feed a prepared tree.
    static QList<QProcessInfo> enumerateFrom(const QString& procRoot);

private:
    unsigned int m_pid = 0;
    QString m_name;
    QString m_commandLine;
    QString m_windowTitle;
};

} // namespace tachyra
