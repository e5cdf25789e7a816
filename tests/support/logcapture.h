#pragma once

#include <QStringList>
#include <QtGlobal>

// Tests that check log lines install collectLogMessage as the message handler and read the
// collected message texts (without time or category) from logLines().
QStringList& logLines();
void collectLogMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
// How many collected lines contain text; safe while other threads log.
int logLinesContaining(const QString& text);
