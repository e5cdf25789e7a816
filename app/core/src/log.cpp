#include "log.h"

#include "storage.h"

#include <QDateTime>
#include <QDir>
#include <QMutexLocker>
#include <QtDebug>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tachyra {

Q_LOGGING_CATEGORY(cardWatcher, "cardWatcher", QtInfoMsg)
Q_LOGGING_CATEGORY(trayIcon, "trayIcon", QtDebugMsg)
Q_LOGGING_CATEGORY(downloader, "downloader", QtDebugMsg)
Q_LOGGING_CATEGORY(evaluationWebserver, "evaluationWebserver", QtDebugMsg)

QFile Log::logFile;
QMutex Log::logMutex;

QString Log::getLogDir()
{
    QDir dir(dataBaseDir() + "/Logs");
    if (!dir.exists()) {
        qCritical() << "Creating log directory " << dir.absolutePath();
        if (!dir.mkpath(".")) {
            throw std::runtime_error("Failed to create log directory!");
        }
    }
    return dir.absolutePath();
}

void Log::enableLogToFile()
{
    const QString dir = getLogDir();
    qInfo() << "logs are saved at: " << dir;
    {
        QMutexLocker lock(&logMutex);
        logFile.setFileName(dir + "/" + QDateTime::currentDateTime().toString("yyyyMMdd_hhmmss") +
                            ".log");
        if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            throw std::runtime_error("Failed to open log file: " +
                                     std::to_string(static_cast<int>(logFile.error())));
        }
    }
    qInstallMessageHandler(logMessageHandler);
}

QString formatLogLine(const QTime& time, const QString& category, const QString& formattedMessage)
{
    return time.toString(Qt::TextDate) + " [" + category + "] " + formattedMessage;
}

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QMutexLocker lock(&Log::logMutex);
    // Without a source location Qt would print "unknown" for the function; the program's lines
    // read "(0): message".
    const QMessageLogContext located(context.file, context.line,
                                     context.function ? context.function : "", context.category);
    const QString category = QString::fromUtf8(context.category ? context.category : "default");
    const QString line =
        formatLogLine(QTime::currentTime(), category, qFormatLogMessage(type, located, message));

    const QByteArray local = line.toLocal8Bit();
    std::fwrite(local.constData(), 1, static_cast<size_t>(local.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);

    if (Log::logFile.isOpen()) {
        Log::logFile.write(line.toUtf8());
        Log::logFile.write("\n");
        Log::logFile.flush();
    }
    if (type == QtFatalMsg) {
        std::abort();
    }
}

} // namespace tachyra
