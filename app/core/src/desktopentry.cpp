#include "desktopentry.h"

#include <QStringList>

namespace tachyra {

namespace {

// The string-level escapes of desktop entry values (\s, \n, \t, \r, \\).
QString unescapeValue(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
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
            out += next;
        }
    }
    return out;
}

} // namespace

QHash<QString, QString> desktopEntryValues(const QString& text)
{
    QHash<QString, QString> entry;
    bool inMainGroup = false;
    for (const QString& rawLine : text.split('\n')) {
        const QString line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = (line == "[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!inMainGroup || line.startsWith('#') || eq <= 0) {
            continue;
        }
        entry.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return entry;
}

QString desktopExecValue(const QString& program)
{
    QString quoted = program;
    quoted.replace("%", "%%");
    static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (const QChar c : program) {
        needsQuotes = needsQuotes || kReserved.contains(c);
    }
    if (needsQuotes) {
        QString inner;
        for (const QChar c : quoted) {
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

QString desktopExecProgram(const QString& execValue)
{
    const QString value = unescapeValue(execValue);
    QString program;
    if (value.startsWith('"')) {
        for (qsizetype i = 1; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                ++i;
            }
            program += value[i];
        }
    } else {
        for (qsizetype i = 0; i < value.size() && !value[i].isSpace(); ++i) {
            program += value[i];
        }
    }
    return program.replace("%%", "%");
}

QString desktopStringValue(const QString& text)
{
    QString value = text;
    value.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t").replace("\r", "\\r");
    qsizetype lead = 0;
    while (lead < value.size() && value[lead] == ' ') {
        ++lead;
    }
    qsizetype trail = 0;
    while (trail < value.size() - lead && value[value.size() - 1 - trail] == ' ') {
        ++trail;
    }
    return QString("\\s").repeated(lead) + value.mid(lead, value.size() - lead - trail) +
           QString("\\s").repeated(trail);
}

QString desktopStringFromValue(const QString& value)
{
    return unescapeValue(value);
}

} // namespace tachyra
