// The one way external programs are run: real child processes, no shell, a hard time limit.
#include "processrunner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tachyra;

using ProcessRunner::Outcome;

class TestProcessRunner : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { ProcessRunner::setReplacement({}); }

    void outcomes_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("standardOutput");
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<QString>("errorText");

        QTest::newRow("exit code and both channels")
            << "sh" << QStringList{"-c", "printf out; printf err >&2; exit 60"} << QByteArray()
            << 30000 << int(Outcome::Status::Finished) << 60 << QByteArray("out")
            << QByteArray("err") << "";
        QTest::newRow("input reaches the program, then end of input")
            << "cat" << QStringList{} << QByteArray("Q\n") << 30000
            << int(Outcome::Status::Finished) << 0 << QByteArray("Q\n") << QByteArray() << "";
        // No shell in between: metacharacters arrive as they are.
        QTest::newRow("arguments are not interpreted")
            << "printf" << QStringList{"%s|", "a b", "$HOME", "*;x"} << QByteArray() << 30000
            << int(Outcome::Status::Finished) << 0 << QByteArray("a b|$HOME|*;x|") << QByteArray()
            << "";
        QTest::newRow("missing program")
            << "no-such-program-here" << QStringList{} << QByteArray() << 30000
            << int(Outcome::Status::FailedToStart) << -1 << QByteArray() << QByteArray()
            << "no-such-program-here could not be started";
        QTest::newRow("too slow: killed, names the program")
            << "sleep" << QStringList{"20"} << QByteArray() << 300 << int(Outcome::Status::TimedOut)
            << -1 << QByteArray() << QByteArray()
            << "sleep did not finish within 300 ms and was killed";
        QTest::newRow("crash") << "sh" << QStringList{"-c", "kill -SEGV $$"} << QByteArray()
                               << 30000 << int(Outcome::Status::Crashed) << -1 << QByteArray()
                               << QByteArray() << "sh crashed";
    }
    void outcomes()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, timeoutMs);
        QFETCH(int, status);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, standardOutput);
        QFETCH(QByteArray, standardError);
        QFETCH(QString, errorText);

        QElapsedTimer timer;
        timer.start();
        const Outcome outcome = ProcessRunner::run({program, arguments, input, timeoutMs});
        QCOMPARE(int(outcome.status), status);
        QVERIFY(timer.elapsed() < 15000); // a kill, not a wait for the sleep to end
        if (outcome.status == Outcome::Status::Finished) {
            QCOMPARE(outcome.exitCode, exitCode);
        }
        QCOMPARE(outcome.standardOutput, standardOutput);
        QCOMPARE(outcome.standardError, standardError);
        QVERIFY2(errorText.isEmpty() ? outcome.errorText.isEmpty()
                                     : outcome.errorText.startsWith(errorText),
                 qPrintable(outcome.errorText));
        QCOMPARE(outcome.finishedWith(0),
                 status == int(Outcome::Status::Finished) && exitCode == 0);
    }

    void replacementSeesTheRequestAndCanBeRemoved()
    {
        ProcessRunner::Request seen;
        ProcessRunner::setReplacement([&seen](const ProcessRunner::Request& request) {
            seen = request;
            Outcome outcome;
            outcome.status = Outcome::Status::Finished;
            outcome.exitCode = 7;
            return outcome;
        });
        QCOMPARE(ProcessRunner::run({"curl", {"-v", "x"}, "in"}).exitCode, 7);
        QCOMPARE(seen.program, "curl");
        QCOMPARE(seen.arguments, QStringList({"-v", "x"}));
        QCOMPARE(seen.input, QByteArray("in"));
        QCOMPARE(seen.timeoutMs, 30000);

        ProcessRunner::setReplacement({});
        QVERIFY(ProcessRunner::run({"true", {}, {}}).finishedWith(0));
    }

    void detachedStartReachesTheSameReplacement_data()
    {
        QTest::addColumn<bool>("started");
        QTest::newRow("started") << true;
        QTest::newRow("not started") << false;
    }
    void detachedStartReachesTheSameReplacement()
    {
        QFETCH(bool, started);
        QList<ProcessRunner::Request> seen;
        ProcessRunner::setReplacement([&seen, started](const ProcessRunner::Request& request) {
            seen << request;
            return ProcessRunner::detachedStartOutcome(started);
        });
        QCOMPARE(ProcessRunner::startDetached("xdg-open", {"file:///a"}), started);
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].program, "xdg-open");
        QCOMPARE(seen[0].arguments, QStringList{"file:///a"});
        QVERIFY(seen[0].detached);
    }

    // The real detached start: a present program runs on its own, a missing one is reported.
    void realDetachedStart()
    {
        QTemporaryDir dir;
        const QString marker = dir.filePath("started");
        QVERIFY(ProcessRunner::startDetached("touch", {marker}));
        QTRY_VERIFY(QFile::exists(marker));
        QVERIFY(!ProcessRunner::startDetached(dir.filePath("no-such-program"), {}));
    }
};

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "test_processrunner.moc"
