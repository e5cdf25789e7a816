#pragma once

#include <QByteArray>
#include <QString>

// Writes content to path (parent folders created); false when that fails.
bool writeTestFile(const QString& path, const QByteArray& content = "x");
// The file's content, or an empty array when it cannot be read.
QByteArray readTestFile(const QString& path);
