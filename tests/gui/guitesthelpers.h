#pragma once

#include "programidentity.h"

#include <QPointer>
#include <QString>
#include <QTimer>

// Answers the next application-modal dialog (a QMessageBox run with exec()) by clicking the
// button with this text; the dialog's text goes to *text. Call before the action that opens it.
// The returned watcher is gone once it answered a box.
QPointer<QTimer> answerNextModalBox(const QString& buttonText, QString* text = nullptr);
// Drops every answer that was not used, so it cannot click a later test's box.
void cancelModalAnswers();
