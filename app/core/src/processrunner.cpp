/*
 * Runs an external program, either waiting for it with a timeout or detached, and reports the
 * result as an Outcome. Callers go through run(), which uses a replacement function when one has
 * been set and runProcess otherwise. The replacement is shared by every thread and guarded by one
 * mutex.
 */
#include "processrunner.h"

#include <QMutex>
#include <QMutexLocker>
#include <QProcess>

namespace tachyra {

namespace {

// Guards replacement. An empty replacement means real processes are started.
QMutex replacementMutex;
ProcessRunner::Function replacement;

} // namespace

namespace ProcessRunner {

// The function is copied under the lock and called after it is released, so a replacement may
// itself call setReplacement without blocking on the mutex.
Outcome run(const Request& request)
{
    Function function;
    {
        QMutexLocker lock(&replacementMutex);
        function = replacement;
    }
    return function ? function(request) : runProcess(request);
}

Outcome runProcess(const Request& request)
{
    Outcome outcome;
    QProcess process;
    process.setProgram(request.program);
    process.setArguments(request.arguments);
    if (request.detached) {
        // A detached start reports only whether the program started. Success is mapped to
        // "finished with 0" so that callers test one condition.
        outcome = detachedStartOutcome(process.startDetached());
        if (outcome.status == Outcome::Status::FailedToStart) {
            outcome.errorText = QString("%1 could not be started").arg(request.program);
        }
        return outcome;
    }
    process.start(QIODevice::ReadWrite);
    // The same timeout covers starting and, below, finishing. On a failed start the process is
    // killed and given one second to end, so that no half-started child is left.
    if (!process.waitForStarted(request.timeoutMs)) {
        outcome.status = Outcome::Status::FailedToStart;
        outcome.errorText =
            QString("%1 could not be started: %2").arg(request.program, process.errorString());
        process.kill();
        process.waitForFinished(1000);
        return outcome;
    }
    if (!request.input.isEmpty()) {
        process.write(request.input);
    }
    // Closing stdin even when no input was given lets programs that read until end of input
    // finish.
    process.closeWriteChannel();

    // waitForFinished also returns false when the process has already ended, so the state check
    // keeps an early exit from counting as a timeout.
    if (!process.waitForFinished(request.timeoutMs) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        outcome.status = Outcome::Status::TimedOut;
        outcome.errorText = QString("%1 did not finish within %2 ms and was killed")
                                .arg(request.program)
                                .arg(request.timeoutMs);
        // Output written before the kill is still returned with a timeout.
        outcome.standardOutput = process.readAllStandardOutput();
        outcome.standardError = process.readAllStandardError();
        return outcome;
    }
    outcome.standardOutput = process.readAllStandardOutput();
    outcome.standardError = process.readAllStandardError();
    if (process.exitStatus() == QProcess::CrashExit) {
        outcome.status = Outcome::Status::Crashed;
        outcome.errorText = QString("%1 crashed: %2").arg(request.program, process.errorString());
        return outcome;
    }
    outcome.status = Outcome::Status::Finished;
    outcome.exitCode = process.exitCode();
    return outcome;
}

bool startDetached(const QString& program, const QStringList& arguments)
{
    Request request;
    request.program = program;
    request.arguments = arguments;
    request.detached = true;
    // True only when the detached start succeeded, since detachedStartOutcome gives exit code 0
    // only then.
    return run(request).finishedWith(0);
}

Outcome detachedStartOutcome(bool started)
{
    return started ? Outcome::finished(0) : Outcome{};
}

// Passing an empty function makes run() start real processes again.
void setReplacement(Function function)
{
    QMutexLocker lock(&replacementMutex);
    replacement = std::move(function);
}

} // namespace ProcessRunner

} // namespace tachyra
