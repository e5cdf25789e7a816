#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Starts the real program in a portable working directory of its own and reads what it logs.
class TestStartup : public QObject
{
    Q_OBJECT

    struct Run
    {
        QString output;
        int exitCode = -1;
    };

    // Runs the program until it logged `until` (then stops it) or ended by itself.
    Run runProgram(const QStringList& arguments, const QString& until, int timeoutMs = 15000)
    {
        QProcess process;
        process.setWorkingDirectory(m_dir->path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(PROGRAM_PATH, arguments);
        if (!process.waitForStarted()) {
            return {};
        }
        QString output;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs && process.state() == QProcess::Running &&
               !output.contains(until)) {
            process.waitForReadyRead(100);
            output += QString::fromLocal8Bit(process.readAll());
        }
        if (process.state() == QProcess::Running) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished();
            }
        }
        output += QString::fromLocal8Bit(process.readAll());
        return {output, process.exitCode()};
    }

private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        QFile marker(m_dir->path() + "/.portable");
        QVERIFY(marker.open(QIODevice::WriteOnly));
    }

    void portableFirstAndSecondStart()
    {
        const Run first = runProgram({}, "Not watching for changes");
        QVERIFY2(first.output.contains("Not watching for changes"), qPrintable(first.output));
        const qsizetype creating = first.output.indexOf("Creating config directory ");
        const qsizetype configIs = first.output.indexOf("Config dir is at ");
        QVERIFY(creating >= 0);
        QVERIFY(configIs > creating);
        QVERIFY(first.output.contains("Not going to run in the background"));
        QVERIFY(QDir(m_dir->path() + "/config").exists());

        const QStringList logs = QDir(m_dir->path() + "/data/Logs").entryList({"*.log"});
        QVERIFY(!logs.isEmpty());
        QVERIFY(QRegularExpression("^\\d{8}_\\d{6}\\.log$").match(logs.first()).hasMatch());

        // Every line on standard output and in the file has the one format.
        QFile log(m_dir->path() + "/data/Logs/" + logs.first());
        QVERIFY(log.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList fileLines =
            QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
        QVERIFY(!fileLines.isEmpty());
        const QRegularExpression format("^\\d\\d:\\d\\d:\\d\\d \\[\\w+\\] \\(0\\): ");
        for (const QString& line : fileLines) {
            QVERIFY2(format.match(line).hasMatch(), qPrintable(line));
        }
        for (const QString& line : first.output.split('\n', Qt::SkipEmptyParts)) {
            if (line.startsWith("QStandardPaths:")) // Qt's own warning before logging starts
                continue;
            QVERIFY2(format.match(line).hasMatch(), qPrintable(line));
        }

        const Run second = runProgram({}, "Not watching for changes");
        QVERIFY(second.output.contains("Config dir is at "));
        QVERIFY(!second.output.contains("Creating config directory "));
    }

    void trailingPidWaitsForPredecessor_data()
    {
        QTest::addColumn<bool>("passPid");
        QTest::addColumn<QString>("argument");
        QTest::newRow("running predecessor") << true << QString();
        QTest::newRow("word") << false << QString("restart");
        QTest::newRow("zero") << false << QString("0");
    }

    void trailingPidWaitsForPredecessor()
    {
        QFETCH(bool, passPid);
        QFETCH(QString, argument);
        // Detached, so that not this test but the system reaps it: a zombie child would still
        // answer the program's existence probe.
        qint64 predecessorPid = 0;
        QVERIFY(QProcess::startDetached("sleep", {"2"}, QString(), &predecessorPid));
        QElapsedTimer timer;
        timer.start();
        const QString last = passPid ? QString::number(predecessorPid) : argument;
        const Run run = runProgram({last}, "Checking for other open instances");
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(run.output.contains("Checking for other open instances"), qPrintable(run.output));
        if (passPid) {
            QVERIFY2(elapsed >= 1900, qPrintable(QString::number(elapsed)));
        } else {
            QVERIFY2(elapsed < 1900, qPrintable(QString::number(elapsed)));
        }
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
