/*
 * Manages the XDG autostart entry of this application. setAutostart() first removes each .desktop
 * file in the autostart folder whose base name or Name key equals the app name. When enabling, it
 * then writes a fresh "<name>.desktop" whose Exec line holds the quoted path of the running
 * executable. isAutostart() parses each file's [Desktop Entry] group, undoes the string escapes
 * and the Exec quoting, and compares that program with the same path.
 */
#include "autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>

// Login items on Linux desktops are XDG autostart entries: "<app name>.desktop" files in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart by default).

namespace {

QString autostartDir()
{
    // GenericConfigLocation honours XDG_CONFIG_HOME and falls back to ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart";
}

// The key/value lines of the [Desktop Entry] group; other groups (actions) are skipped.
QHash<QString, QString> readDesktopEntry(const QString& path)
{
    QHash<QString, QString> entry;
    QFile file(path);
    // A file that cannot be read gives an empty entry, which matches nothing.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return entry;
    }
    bool inMainGroup = false;
    for (const QString& rawLine : QString::fromUtf8(file.readAll()).split('\n')) {
        // Trimming also drops the \r of a line that ends in CRLF.
        const QString line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Any other group header stops collecting until a [Desktop Entry] header appears
            // again.
            inMainGroup = (line == "[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        // eq <= 0 skips lines without '=' and lines with an empty key; for a repeated key, the
        // later line wins.
        if (!inMainGroup || line.startsWith('#') || eq <= 0) {
            continue;
        }
        entry.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return entry;
}

// Desktop-entry string escapes (\s, \n, \t, \r, \\) come off first, then the Exec quoting.
QString unescapeString(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        if (next == 's') {
            out += ' ';
        } else if (next == 'n') {
            out += '\n';
        } else if (next == 't') {
            out += '\t';
        } else if (next == 'r') {
            out += '\r';
        } else {
            // Any other escaped character loses its backslash, so a doubled backslash yields one.
            out += next;
        }
    }
    return out;
}

// The program an Exec line starts: its first argument, unquoted, "%%" read as "%".
QString execProgram(const QString& exec)
{
    const QString value = unescapeString(exec);
    QString program;
    qsizetype i = 0;
    // Quoted form: the program runs to the next unescaped quote, or to the end of the text when
    // the closing quote is missing.
    if (value.startsWith('"')) {
        for (i = 1; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                ++i;
            }
            program += value[i];
        }
    } else {
        // Unquoted form: the program runs to the first whitespace, and any arguments are dropped.
        for (; i < value.size() && !value[i].isSpace(); ++i) {
            program += value[i];
        }
    }
    return program.replace("%%", "%");
}

QString quoteExecProgram(const QString& path)
{
    QString quoted = path;
    // % is doubled before quoting, which is undone by execProgram's last step.
    quoted.replace("%", "%%");
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (const QChar c : path) {
        needsQuotes = needsQuotes || reserved.contains(c);
    }
    if (needsQuotes) {
        QString inner;
        for (const QChar c : quoted) {
            // Inside double quotes, these four characters take a backslash: a backslash in the
            // path ends up written as four, two from this quoting and doubled again by the string
            // escape below, and execProgram reduces them back to one.
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                inner += '\\';
            }
            inner += c;
        }
        quoted = '"' + inner + '"';
    }
    // The string-level escape doubles every backslash, including those of the quoting.
    return quoted.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t");
}

QStringList desktopFiles()
{
    QStringList paths;
    const QDir dir(autostartDir());
    // QDir::Hidden makes dot-files count as entries too.
    for (const QFileInfo& info : dir.entryInfoList({"*.desktop"}, QDir::Files | QDir::Hidden)) {
        paths << info.absoluteFilePath();
    }
    return paths;
}

} // namespace

QString Autostart::appPath() const
{
    return QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
}

QString Autostart::appName() const
{
    return QCoreApplication::applicationName();
}

void Autostart::setAutostart(bool enable)
{
    const QString name = appName();
    for (const QString& path : desktopFiles()) {
        // Removing every match means that enabling does not leave an older entry of ours beside
        // the new one, unless a removal fails.
        if (QFileInfo(path).completeBaseName() != name &&
            readDesktopEntry(path).value("Name") != name) {
            continue;
        }
        if (QFile::remove(path)) {
            qCritical() << "Removed autostart entry" << path;
        } else {
            qWarning() << "Failed to remove autostart entry" << path;
        }
    }
    if (!enable) {
        return;
    }

    const QString dirPath = autostartDir();
    if (!QDir().mkpath(dirPath)) {
        qWarning() << "Failed to create autostart directory" << dirPath;
        return;
    }
    const QString path = dirPath + "/" + name + ".desktop";
    // QSaveFile replaces the file only on commit(), so a failed write leaves no half-written
    // entry.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning() << "Failed to write autostart entry" << path << file.errorString();
        return;
    }
    // No "Hidden=true" here: for XDG autostart it means "deleted", not "start hidden".
    const QString text = "[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=" +
                         name +
                         "\n"
                         "Exec=" +
                         quoteExecProgram(appPath()) +
                         "\n"
                         "Terminal=false\n";
    // A failed write makes commit() fail, so the error is caught there.
    file.write(text.toUtf8());
    if (!file.commit()) {
        qWarning() << "Failed to write autostart entry" << path << file.errorString();
        return;
    }
    qCritical() << "Wrote autostart entry" << path;
}

bool Autostart::isAutostart() const
{
    const QString program = appPath();
    for (const QString& path : desktopFiles()) {
        const auto entry = readDesktopEntry(path);
        // "Hidden=true" marks an entry the user deleted; it starts nothing.
        if (entry.value("Hidden") != "true" && execProgram(entry.value("Exec")) == program) {
            return true;
        }
    }
    return false;
}
