#pragma once

class QCoreApplication;

namespace dddhttp {

// SIGTERM (systemd stop, a test's kill) and SIGINT end the application's event loop, so a
// server process exits through its destructors with status 0. Call once, after the
// application exists.
void quitOnTerminationSignals(QCoreApplication& app);

} // namespace dddhttp
