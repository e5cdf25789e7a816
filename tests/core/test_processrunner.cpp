// The one way external programs are run: real child processes, no shell, a hard time limit.
#include "processrunner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tachyra;

using ProcessRunner::Outcome;

// Runs ProcessRunner::run against real programs (sh, cat, printf, sleep) and through a replacement
// hook, and checks startDetached both through that hook and for real.
class TestProcessRunner : public QObject
{
    Q_OBJECT

private slots:
    // cleanup runs after every test function, so a hook installed by one test cannot intercept the
    // real runs of the next; an empty function removes the hook, as the replacement test shows.
    void cleanup() { ProcessRunner::setReplacement({}); }

    // Programs that end on their own: exit code and both channels as they were.
    void finishedRuns_data()
    {
        // Each row gives the program, its arguments and the bytes written to its standard input,
        // then the expected exit code and both captured channels, compared byte for byte.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("standardOutput");
        QTest::addColumn<QByteArray>("standardError");

        // printf writes no newline, so the channels must be exactly "out" and "err"; exit 60 shows
        // that a non-zero code still counts as Finished.
        QTest::newRow("exit code and both channels")
            << "sh" << QStringList{"-c", "printf out; printf err >&2; exit 60"} << QByteArray()
            << 60 << QByteArray("out") << QByteArray("err");
        // cat ends only once its input is closed, so this row finishing at all shows the runner
        // closes standard input after writing "Q\n".
        QTest::newRow("input reaches the program, then end of input")
            << "cat" << QStringList{} << QByteArray("Q\n") << 0 << QByteArray("Q\n")
            << QByteArray();
        // No shell in between: metacharacters arrive as they are.
        QTest::newRow("arguments are not interpreted")
            << "printf" << QStringList{"%s|", "a b", "$HOME", "*;x"} << QByteArray() << 0
            << QByteArray("a b|$HOME|*;x|") << QByteArray();
    }
    void finishedRuns()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, standardOutput);
        QFETCH(QByteArray, standardError);

        // The timeout is left out of the request, so it takes its default of 30000 ms, as the
        // replacement test confirms.
        const Outcome outcome = ProcessRunner::run({program, arguments, input});
        QCOMPARE(int(outcome.status), int(Outcome::Status::Finished));
        QCOMPARE(outcome.exitCode, exitCode);
        QCOMPARE(outcome.standardOutput, standardOutput);
        QCOMPARE(outcome.standardError, standardError);
        QVERIFY2(outcome.errorText.isEmpty(), qPrintable(outcome.errorText));
        // finishedWith(0) follows the expected exit code: false for the exit-60 row, true for the
        // other two.
        QCOMPARE(outcome.finishedWith(0), exitCode == 0);
    }

    // Programs that do not end on their own: the status and a text that names the program.
    void failedRuns_data()
    {
        // errorText is a prefix matched with startsWith, so the runner may append more detail
        // after it.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorText");

        // The 30000 ms limit is far beyond what is needed here, so only the missing executable
        // decides the outcome.
        QTest::newRow("missing program")
            << "no-such-program-here" << QStringList{} << 30000
            << int(Outcome::Status::FailedToStart) << "no-such-program-here could not be started";
        // sleep 20 against a 300 ms limit can only end by the runner killing it; the text names
        // both the program and the limit.
        QTest::newRow("too slow: killed, names the program")
            << "sleep" << QStringList{"20"} << 300 << int(Outcome::Status::TimedOut)
            << "sleep did not finish within 300 ms and was killed";
        // Inside sh -c, $$ is the shell's own pid, so the shell dies from its own SIGSEGV instead
        // of exiting, which must be reported as Crashed.
        QTest::newRow("crash") << "sh" << QStringList{"-c", "kill -SEGV $$"} << 30000
                               << int(Outcome::Status::Crashed) << "sh crashed";
    }
    void failedRuns()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, timeoutMs);
        QFETCH(int, status);
        QFETCH(QString, errorText);

        QElapsedTimer timer;
        timer.start();
        const Outcome outcome = ProcessRunner::run({program, arguments, {}, timeoutMs});
        QCOMPARE(int(outcome.status), status);
        // 15000 ms is well below the 20 s the sleep row would take if it were waited out, yet far
        // above its 300 ms limit.
        QVERIFY(timer.elapsed() < 15000); // a kill, not a wait for the sleep to end
        QCOMPARE(outcome.standardOutput, QByteArray());
        QCOMPARE(outcome.standardError, QByteArray());
        QVERIFY2(outcome.errorText.startsWith(errorText), qPrintable(outcome.errorText));
        QVERIFY(!outcome.finishedWith(0));
    }

    // With a replacement installed, run hands over the Request and returns the hook's Outcome
    // instead of starting a process.
    void replacementSeesTheRequestAndCanBeRemoved()
    {
        ProcessRunner::Request seen;
        ProcessRunner::setReplacement([&seen](const ProcessRunner::Request& request) {
            seen = request;
            return Outcome::finished(7);
        });
        // curl is never started: the exit code 7 comes from Outcome::finished(7) in the hook.
        QCOMPARE(ProcessRunner::run({"curl", {"-v", "x"}, "in"}).exitCode, 7);
        QCOMPARE(seen.program, "curl");
        QCOMPARE(seen.arguments, QStringList({"-v", "x"}));
        QCOMPARE(seen.input, QByteArray("in"));
        QCOMPARE(seen.timeoutMs, 30000);

        // After removal, true really runs and exits with 0.
        ProcessRunner::setReplacement({});
        QVERIFY(ProcessRunner::run({"true", {}, {}}).finishedWith(0));
    }

    void detachedStartReachesTheSameReplacement_data()
    {
        QTest::addColumn<bool>("started");
        QTest::newRow("started") << true;
        QTest::newRow("not started") << false;
    }
    // startDetached passes through the same hook as run, with the request's detached flag set; its
    // bool follows detachedStartOutcome(started).
    void detachedStartReachesTheSameReplacement()
    {
        QFETCH(bool, started);
        QList<ProcessRunner::Request> seen;
        ProcessRunner::setReplacement([&seen, started](const ProcessRunner::Request& request) {
            seen << request;
            return ProcessRunner::detachedStartOutcome(started);
        });
        QCOMPARE(ProcessRunner::startDetached("xdg-open", {"file:///a"}), started);
        // Exactly one request is made per startDetached call.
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
        // QTRY_VERIFY polls, because the detached touch runs on its own and may not have created
        // the marker yet when startDetached returns.
        QTRY_VERIFY(QFile::exists(marker));
        // This path inside the fresh temporary directory was never created, so the start must fail
        // and startDetached must return false.
        QVERIFY(!ProcessRunner::startDetached(dir.filePath("no-such-program"), {}));
    }
};

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "test_processrunner.moc"
