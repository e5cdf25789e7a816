#pragma once

#include <QHash>
#include <QString>

namespace tachyra {

// Reading and writing the few parts of freedesktop.org desktop entries that the Linux login
// item needs. Plain text functions, so the quoting rules can be tested on any system.

// The key/value pairs of the "[Desktop Entry]" group of a desktop file's text; other groups
// (such as actions) and comments are skipped.
QHash<QString, QString> desktopEntryValues(const QString& text);

// The value for an Exec key that starts exactly this program, quoted and escaped as the
// specification of desktop entries requires (spaces, quotes, "$", "%" and backslashes).
QString desktopExecValue(const QString& program);

// The program an Exec value starts: its first argument with quoting and escapes removed.
QString desktopExecProgram(const QString& execValue);

// A value of string type (such as Path) written so that it reads back unchanged: backslashes,
// line breaks and tabs escaped, and spaces at either end as "\s" so no reader trims them.
QString desktopStringValue(const QString& text);

// A string-type value as read from a desktop file, with its escapes removed.
QString desktopStringFromValue(const QString& value);

} // namespace tachyra
