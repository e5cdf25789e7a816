/*
 * Builds a list of running processes from a /proc-style tree, one entry per numeric directory.
 * Each entry gets its pid, then a name taken first from the target of the "exe" link, else from
 * the "Name:" line of "status" in brackets. Last, "cmdline" fills the command line and may refine
 * or supply the name. The helpers work on one shared ProcessInfo in that order, so a later step
 * can see what an earlier one set.
 */
#include "processinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace tachyra {

namespace {

// Yields the "Name:" value in brackets, e.g. "Name:\tkthreadd" gives "[kthreadd]"; an unreadable
// file or no such line gives "".
QString nameFromStatus(const QString& processDir)
{
    QFile status(processDir + "/status");
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    QTextStream in(&status);
    QString line;
    while (in.readLineInto(&line)) {
        if (line.startsWith("Name:")) {
            return QStringLiteral("[%1]").arg(line.mid(5).trimmed());
        }
    }
    return {};
}

// cmdline holds NUL-separated arguments; with firstNul at 0 or missing (empty content), the name
// is left alone.
void applyCmdline(const QString& processDir, ProcessInfo& info)
{
    QFile cmdline(processDir + "/cmdline");
    if (!cmdline.open(QIODevice::ReadOnly)) {
        return;
    }
    QByteArray content = cmdline.readAll();
    const qsizetype firstNul = content.indexOf('\0');
    if (firstNul > 0) {
        const QString path = QString::fromUtf8(content.left(firstNul));
        // When argv[0] ends with the name found so far and is a real file, its base name replaces
        // it, e.g. "/usr/bin/tar.gz.sh" becomes "tar.gz".
        if (path.endsWith(info.name()) && QFileInfo(path).isFile()) {
            info.setName(QFileInfo(path).completeBaseName());
        }
        if (info.name().isEmpty()) {
            info.setName(QStringLiteral("[%1]").arg(path));
        }
        // NULs become spaces, so "ls\0-l\0" becomes "ls -l " and then "ls -l" after trimming.
        content.replace('\0', ' ');
    }
    info.setCommandLine(QString::fromUtf8(content).trimmed());
}

} // namespace

QList<ProcessInfo> ProcessInfo::enumerate()
{
    return enumerateFrom(QStringLiteral("/proc"));
}

// The root is a parameter, so any tree laid out like /proc can be read.
QList<ProcessInfo> ProcessInfo::enumerateFrom(const QString& procRoot)
{
    QList<ProcessInfo> processes;
    const QDir root(procRoot);
    if (!root.exists()) {
        return processes;
    }
    const QStringList entries = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isNumber = false;
        // Only numeric names are processes; entries such as "self" or "sys" fail the base-10 parse
        // and are skipped.
        const uint pid = entry.toUInt(&isNumber, 10);
        if (!isNumber) {
            continue;
        }
        const QString processDir = procRoot + "/" + entry;
        ProcessInfo info;
        info.setPid(pid);
        // The link can be unreadable, e.g. for processes of other users; the empty target then
        // falls through to the status file.
        const QString exeTarget = QFileInfo(processDir + "/exe").symLinkTarget();
        if (!exeTarget.isEmpty()) {
            info.setName(QFileInfo(exeTarget).completeBaseName());
        }
        if (info.name().isEmpty()) {
            info.setName(nameFromStatus(processDir));
        }
        applyCmdline(processDir, info);
        processes.append(info);
    }
    return processes;
}

} // namespace tachyra
