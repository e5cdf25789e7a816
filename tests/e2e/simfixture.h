#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QProcess;
class QTemporaryDir;

// The virtual driver card for end-to-end tests: pcscd with the vpcd readers, and tachocard-sim
// as a child process playing the card in one of them.
namespace SimFixture {

// TACHOCARD_SIM_PORT when set, else 35963.
int simulatorPort();
// 35963 is "Virtual PCD 00 00", 35964 "Virtual PCD 00 01", and so on.
QString readerNameForPort(int port);
QString simulatorPath();

// Starts pcscd through its service script unless the virtual reader is already served. A pcscd
// started here is left running for the following tests; the suite's service stop ends it.
bool ensurePcscd(QString* error = nullptr);

// The state of one reader as the project's PC/SC layer lists it; nothing when it is not listed.
std::optional<bool> isCardPresent(const QString& readerName);
bool waitForCardPresent(const QString& readerName, bool present, int timeoutMs);

// One simulated card. start() returns once the reader shows PRESENT; stop() (and the destructor)
// end the simulator and return once the reader shows EMPTY again.
class SimulatedCard final
{
public:
    explicit SimulatedCard(QStringList arguments, int port = simulatorPort());
    ~SimulatedCard();
    SimulatedCard(const SimulatedCard&) = delete;
    SimulatedCard& operator=(const SimulatedCard&) = delete;

    bool start(QString* error = nullptr, int timeoutMs = 20000);
    bool stop(int timeoutMs = 10000);
    // For simulators that leave on their own (--remove-after): true once it has exited.
    bool waitForExit(int timeoutMs);
    int exitCode() const;

    QString readerName() const { return readerNameForPort(m_port); }
    int port() const { return m_port; }
    // A file in a directory that lives as long as this object (for --write-ddd, --write-root).
    QString scratchPath(const QString& name) const;
    // Everything the simulator wrote to standard error so far (the --trace lines among it).
    QString log() const;
    // Number of APDUs the simulator answered, from its --trace lines.
    int tracedApdus() const;

private:
    QStringList m_arguments;
    int m_port;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
};

} // namespace SimFixture
