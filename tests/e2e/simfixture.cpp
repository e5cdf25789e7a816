#include "simfixture.h"

#include <pcsc-cpp/pcsc-cpp.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <exception>

#include <csignal>
#include <sys/prctl.h>

namespace SimFixture {

namespace {

constexpr int firstVpcdPort = 35963;

// The driver's listening socket, found without connecting to it (a connection is a card).
bool vpcdListening(int port)
{
    const QString portHex = QStringLiteral(":%1 ").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // local address is field 1, state field 3 (0A = LISTEN)
            if (fields.size() > 3 &&
                QString::fromLatin1(fields[1] + ' ').toUpper().endsWith(portHex) &&
                fields[3] == "0A")
                return true;
        }
    }
    return false;
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

int simulatorPort()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("TACHOCARD_SIM_PORT", &ok);
    return ok && port > 0 && port < 65536 ? port : firstVpcdPort;
}

QString readerNameForPort(int port)
{
    return QStringLiteral("Virtual PCD 00 %1").arg(port - firstVpcdPort, 2, 10, QLatin1Char('0'));
}

QString simulatorPath()
{
    return QStringLiteral(TACHOCARD_SIM_PATH);
}

bool ensurePcscd(QString* error)
{
    if (vpcdListening(firstVpcdPort))
        return true;
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"),
                 {QStringLiteral(PCSCD_SERVICE_SCRIPT), QStringLiteral("start")});
    if (!script.waitForFinished(30000)) {
        script.kill();
        script.waitForFinished();
        setError(error, QStringLiteral("pcscd service script did not finish within 30 s"));
        return false;
    }
    if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        setError(error, QStringLiteral("pcscd service script failed: ") +
                            QString::fromLocal8Bit(script.readAll()));
        return false;
    }
    return vpcdListening(firstVpcdPort);
}

std::optional<bool> isCardPresent(const QString& readerName)
{
    try {
        for (const pcsc_cpp::Reader& reader : pcsc_cpp::listReaders()) {
            if (QString::fromStdString(reader.name) == readerName)
                return reader.isCardPresent();
        }
    } catch (const std::exception&) {
        // pcscd restarting or momentarily without readers: the same as "not listed"
    }
    return std::nullopt;
}

bool waitForCardPresent(const QString& readerName, bool present, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const std::optional<bool> state = isCardPresent(readerName);
        if (state && *state == present)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

SimulatedCard::SimulatedCard(QStringList arguments, int port)
    : m_arguments(std::move(arguments)), m_port(port), m_dir(std::make_unique<QTemporaryDir>())
{}

SimulatedCard::~SimulatedCard()
{
    stop();
}

QString SimulatedCard::scratchPath(const QString& name) const
{
    return m_dir->filePath(name);
}

bool SimulatedCard::start(QString* error, int timeoutMs)
{
    if (m_process) {
        setError(error, QStringLiteral("simulator already started"));
        return false;
    }
    if (!m_dir->isValid()) {
        setError(error, QStringLiteral("no temporary directory"));
        return false;
    }
    if (!ensurePcscd(error))
        return false;
    // A card left behind by an earlier test would make PRESENT mean nothing.
    if (!waitForCardPresent(readerName(), false, 10000)) {
        setError(error, readerName() + QStringLiteral(" is not listed as EMPTY before the start"));
        return false;
    }
    m_process = std::make_unique<QProcess>();
    // A file, not a pipe: a traced download writes more than a pipe holds while nobody reads.
    m_process->setStandardErrorFile(scratchPath(QStringLiteral("simulator.log")));
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // A test that crashes must not leave a card in the reader for every test after it.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    QStringList arguments = m_arguments;
    arguments << QStringLiteral("--port") << QString::number(m_port);
    m_process->start(simulatorPath(), arguments);
    if (!m_process->waitForStarted(5000)) {
        setError(
            error,
            QStringLiteral("cannot start %1: %2").arg(simulatorPath(), m_process->errorString()));
        m_process.reset();
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const std::optional<bool> state = isCardPresent(readerName());
        if (state && *state)
            return true;
        if (m_process->state() == QProcess::NotRunning) {
            setError(error, QStringLiteral("simulator ended before the card appeared: ") + log());
            return false;
        }
        QThread::msleep(50);
    }
    setError(error, readerName() + QStringLiteral(" did not show PRESENT: ") + log());
    return false;
}

bool SimulatedCard::waitForExit(int timeoutMs)
{
    if (!m_process)
        return true;
    return m_process->state() == QProcess::NotRunning || m_process->waitForFinished(timeoutMs);
}

int SimulatedCard::exitCode() const
{
    return m_process && m_process->state() == QProcess::NotRunning &&
                   m_process->exitStatus() == QProcess::NormalExit
               ? m_process->exitCode()
               : -1;
}

bool SimulatedCard::stop(int timeoutMs)
{
    if (!m_process)
        return true;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(timeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
    return waitForCardPresent(readerName(), false, timeoutMs);
}

QString SimulatedCard::log() const
{
    QFile file(m_dir->filePath(QStringLiteral("simulator.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}

int SimulatedCard::tracedApdus() const
{
    int count = 0;
    const QStringList lines = log().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("> ")))
            ++count;
    }
    return count;
}

} // namespace SimFixture
