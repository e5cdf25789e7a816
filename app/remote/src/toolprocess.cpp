#include "toolprocess.h"

namespace tachyra::remote::toolprocess {

ProcessRunner::Outcome run(const QString& program, const QStringList& arguments, int timeoutMs)
{
    ProcessRunner::Request request;
    request.program = program;
    request.arguments = arguments;
    request.timeoutMs = timeoutMs;
    return ProcessRunner::run(request);
}

bool startDetached(const QString& program, const QStringList& arguments)
{
    return ProcessRunner::startDetached(program, arguments);
}

} // namespace tachyra::remote::toolprocess
