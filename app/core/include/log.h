#pragma once

#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QTime>

namespace tachyra {

Q_DECLARE_LOGGING_CATEGORY(cardWatcher)
Q_DECLARE_LOGGING_CATEGORY(trayIcon)
Q_DECLARE_LOGGING_CATEGORY(downloader)
Q_DECLARE_LOGGING_CATEGORY(evaluationWebserver)

// Writes every message of the process to standard output and to one log file per start.
class Log final
{
public:
    static QFile logFile;
    static QMutex logMutex;

    // The absolute log directory ("Logs" below the data directory), created when missing.
    static QString getLogDir();
    // Opens this run's log file and installs logMessageHandler; throws std::runtime_error.
    static void enableLogToFile();
};

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// One log line without its line end: "HH:mm:ss [category] " and the formatted message.
QString formatLogLine(const QTime& time, const QString& category, const QString& formattedMessage);

// The message pattern every log line uses; main sets it before file logging starts.
inline constexpr const char* kLogMessagePattern = "%{function}(%{line}): %{message}";

} // namespace tachyra
