/*
 * Checks scheduleRestart with a real process start by launching this same executable as a child,
 * with kProbeVariable naming a temporary directory. main sees the variable and runs the probe
 * instead of the tests. The first probe run writes its pid to "first", schedules the restart and
 * enters the event loop. The restarted copy finds "first", writes its arguments to "second" and
 * exits. The test expects those arguments to be the original option followed by the first pid.
 */
#include "restart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tachyra;

// The restart with the real process start: this executable runs itself as a probe (selected by
// an environment variable) whose first run restarts and whose second run records what it got.

namespace {

constexpr const char* kProbeVariable = "RESTART_PROBE_DIR";

void writeText(const QString& path, const QString& text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.toUtf8());
    }
}

int runProbe(const QString& dir, QCoreApplication& app)
{
    const QString pid = QString::number(QCoreApplication::applicationPid());
    // Both runs see the same directory; only whether "first" exists yet tells them apart.
    if (!QFile::exists(dir + "/first")) {
        writeText(dir + "/first", pid);
        scheduleRestart();
        // exec returns only when the scheduled restart quits the application, and the test
        // requires exit code 0.
        return app.exec();
    }
    // mid(1) drops the program path, leaving only the arguments, one per line.
    writeText(dir + "/second", QCoreApplication::arguments().mid(1).join('\n'));
    return 0;
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestRestart : public QObject
{
    Q_OBJECT

private slots:
    void restartStartsTheProgramAgainWithOwnPid()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess first;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kProbeVariable, dir.path());
        first.setProcessEnvironment(env);
        first.start(QCoreApplication::applicationFilePath(), {"--some-option"});
        QVERIFY(first.waitForFinished(10000)); // it quits after starting its successor
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        const QString firstPid = readText(dir.path() + "/first");
        QVERIFY(!firstPid.isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.path() + "/second"), 10000);
        // QTRY_COMPARE retries because "second" may exist before its text has been written.
        QTRY_COMPARE(readText(dir.path() + "/second").split('\n'),
                     (QStringList{"--some-option", firstPid}));
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // An empty variable means a normal test run rather than a probe.
    const QString probeDir = qEnvironmentVariable(kProbeVariable);
    if (!probeDir.isEmpty()) {
        return runProbe(probeDir, app);
    }
    TestRestart test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_restart.moc"
