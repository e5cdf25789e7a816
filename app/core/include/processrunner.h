#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace tachyra {

// Every external program runs through here (curl, openssl, xdg-open, osascript, the restart, the
// installer): no shell, a fixed time limit and a kill when it is exceeded. Tests replace the
// runner to script outcomes; a detached start reaches the same replacement.
namespace ProcessRunner {

inline constexpr int kDefaultTimeoutMs = 30000;

struct Request
{
    QString program;
    QStringList arguments;
    QByteArray input; // written to standard input, which is then closed
    int timeoutMs = kDefaultTimeoutMs;
    // Started detached: it outlives this program, nothing is read or waited for. The outcome is
    // Finished with exit code 0 when it started, FailedToStart otherwise.
    bool detached = false;
};

struct Outcome
{
    enum class Status
    {
        Finished,      // ended on its own; exitCode is valid
        FailedToStart, // errorText says why
        Crashed,       // errorText says why
        TimedOut,      // killed after timeoutMs; errorText names the program
    };
    Status status = Status::FailedToStart;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorText;

    bool finishedWith(int code) const { return status == Status::Finished && exitCode == code; }

    // A run that ended on its own with this exit code and output (what replacements answer).
    static Outcome finished(int code, QByteArray out = {}, QByteArray err = {})
    {
        Outcome outcome;
        outcome.status = Status::Finished;
        outcome.exitCode = code;
        outcome.standardOutput = std::move(out);
        outcome.standardError = std::move(err);
        return outcome;
    }
};

using Function = std::function<Outcome(const Request&)>;

// Runs the request through the replacement while one is set, else as a real process.
// Blocks the calling thread; callable from any thread.
Outcome run(const Request& request);

// The real thing, whatever replacement is set.
Outcome runProcess(const Request& request);

// Starts the program detached (see Request::detached) through run(); true when it started.
bool startDetached(const QString& program, const QStringList& arguments);

// What a replacement answers for a detached start that succeeded (true) or not.
Outcome detachedStartOutcome(bool started);

// An empty function restores the real runner.
void setReplacement(Function function);

} // namespace ProcessRunner

} // namespace tachyra
