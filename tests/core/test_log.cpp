/*
 * Runs log messages through the real message handler into a real file. initTestCase() makes a
 * temporary directory the current one and marks it portable before Log::enableLogToFile(), so the
 * log goes to that directory's data/Logs folder. The tests then check where the file is, the line
 * format, which categories pass at which level, and that reopening the file appends to it.
 */
#include "log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace tachyra;

// Runs messages through the real handler into a real log file below a portable data folder.
class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The marker is created before enableLogToFile(), so the log lands in the portable data
        // folder checked below.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        QFile marker(".portable");
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        qSetMessagePattern(kLogMessagePattern);
        Log::enableLogToFile();
    }

    // Restores Qt's default handler, so later messages no longer go to the log file.
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    void logFileIsPerStartInPortableDataDir()
    {
        const QString logDir = QDir(m_dir.path()).absolutePath() + "/data/Logs";
        QCOMPARE(Log::getLogDir(), logDir);
        const QFileInfo file(Log::logFile.fileName());
        QCOMPARE(file.absolutePath(), logDir);
        // The file name is eight digits, an underscore, six digits and ".log".
        QVERIFY(QRegularExpression("^\\d{8}_\\d{6}\\.log$").match(file.fileName()).hasMatch());
    }

    void lineFormatAndCategoryThresholds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expectedLine"); // empty: nothing may be written

        // QDebug puts a space between streamed items and quotes a QString, which explains the two
        // spaces and the quoted path in the next row.
        QTest::newRow("default info") << 0 << "[default] (0): plain info";
        QTest::newRow("default critical with items")
            << 1 << "[default] (0): Config dir is at  \"/tmp/x\"";
        // Debug output of cardWatcher is filtered out while its info output passes; the other
        // three categories let debug output through.
        QTest::newRow("cardWatcher debug is off") << 2 << "";
        QTest::newRow("cardWatcher info") << 3 << "[cardWatcher] (0): watcher info";
        QTest::newRow("trayIcon debug") << 4 << "[trayIcon] (0): tray debug";
        QTest::newRow("downloader debug") << 5 << "[downloader] (0): downloader debug";
        QTest::newRow("evaluationWebserver debug")
            << 6 << "[evaluationWebserver] (0): server debug";
    }

    void lineFormatAndCategoryThresholds()
    {
        QFETCH(int, kind);
        QFETCH(QString, expectedLine);
        // The file size before the message; reading from this offset yields only what this row
        // wrote.
        const qint64 before = QFileInfo(Log::logFile.fileName()).size();
        switch (kind) {
        case 0:
            qInfo() << "plain info";
            break;
        case 1:
            qCritical() << "Config dir is at " << QString("/tmp/x");
            break;
        case 2:
            qCDebug(cardWatcher) << "watcher debug";
            break;
        case 3:
            qCInfo(cardWatcher) << "watcher info";
            break;
        case 4:
            qCDebug(trayIcon) << "tray debug";
            break;
        case 5:
            qCDebug(downloader) << "downloader debug";
            break;
        case 6:
            qCDebug(evaluationWebserver) << "server debug";
            break;
        }
        QFile file(Log::logFile.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        file.seek(before);
        const QString written = QString::fromUtf8(file.readAll());
        if (expectedLine.isEmpty()) {
            QVERIFY2(written.isEmpty(), qPrintable(written));
            return;
        }
        // The pattern needs a leading hh:mm:ss time, the escaped expected text and exactly one
        // newline, so one whole line and nothing more must have been written.
        const QRegularExpression line("^\\d\\d:\\d\\d:\\d\\d " +
                                      QRegularExpression::escape(expectedLine) + "\n$");
        QVERIFY2(line.match(written).hasMatch(), qPrintable(written));
    }

    void secondOpenInSameSecondAppends()
    {
        qInfo() << "first start";
        const QString name = Log::logFile.fileName();
        // The file is closed, renamed away and back, then reopened under the same name with
        // Append, which must keep the first line instead of truncating the file.
        Log::logFile.close();
        QFile::rename(name, name + ".keep");
        QFile::rename(name + ".keep", name);
        QVERIFY(Log::logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text));
        qInfo() << "second start";
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.contains("first start"));
        QVERIFY(content.contains("second start"));
    }

    void formatLogLineJoinsParts()
    {
        // Hours, minutes and seconds are zero-padded and joined by single spaces with the
        // bracketed category: 7, 5, 9 gives "07:05:09".
        QCOMPARE(formatLogLine(QTime(7, 5, 9), "trayIcon", "(0): x"), "07:05:09 [trayIcon] (0): x");
    }

private:
    // Lives for the whole test case, since the current directory and the log file stay inside it.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestLog)
#include "test_log.moc"
