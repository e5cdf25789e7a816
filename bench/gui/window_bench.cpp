// The main window against the real PC/SC service and the card simulator. Prints figures only:
//  1. detection latency: the moment pcscd reports the simulated card PRESENT (seen by a thread
//     blocked in SCardGetStatusChange) to the driver's name in the window, p50 and p95;
//  2. idle cost: CPU time of the polling window and of pcscd over a quiet period with no card,
//     against a process that just waits in SCardGetStatusChange for the same time (the floor);
//  3. a full read of the default synthetic card, click to file, against the same APDUs replayed
//     with raw SCardTransmit calls in one transaction.
//
// usage: window_bench [--insertions N] [--idle-seconds S] [--reads N]
//        window_bench --floor SECONDS READER   (internal: the waiting process of step 2)
// The reader is chosen by TACHOCARD_SIM_PORT like the end-to-end tests.

#include "cardwatcher.h"
#include "fatalerrorbox.h"
#include "globals.h"
#include "mainwindow.h"
#include "simfixture.h"
#include "storage.h"

#include <winscard.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace tachyra;

using SteadyClock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

namespace {

double msSince(SteadyClock::time_point start, SteadyClock::time_point end = SteadyClock::now())
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of a process from /proc/<pid>/stat, in seconds; -1 when unreadable.
double processCpuSeconds(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return -1;
    }
    // Fields after the command name in parentheses, which may contain spaces.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

qint64 pcscdPid()
{
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok) {
            continue;
        }
        QFile comm("/proc/" + entry + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "pcscd") {
            return pid;
        }
    }
    return -1;
}

void spin(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
}

// Blocks in SCardGetStatusChange until the reader shows PRESENT; returns when it did.
SteadyClock::time_point waitForPresent(const std::string& reader, std::atomic<bool>& ready)
{
    SCARDCONTEXT context = 0;
    SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    SCardGetStatusChange(context, 0, &state, 1);
    state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    ready = true;
    while (!(state.dwEventState & SCARD_STATE_PRESENT)) {
        if (SCardGetStatusChange(context, 10000, &state, 1) != SCARD_S_SUCCESS) {
            break;
        }
        state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    }
    const auto seen = SteadyClock::now();
    SCardReleaseContext(context);
    return seen;
}

// The floor of step 2: a process that does nothing but wait for a reader change.
int runFloor(int seconds, const std::string& reader)
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
        return 1;
    }
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    SCardGetStatusChange(context, 0, &state, 1);
    state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    const auto start = SteadyClock::now();
    while (msSince(start) < seconds * 1000.0) {
        const auto left = static_cast<DWORD>(seconds * 1000.0 - msSince(start));
        if (SCardGetStatusChange(context, std::max<DWORD>(left, 1), &state, 1) == SCARD_S_SUCCESS) {
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        }
    }
    SCardReleaseContext(context);
    std::printf("%.4f\n", ownCpuSeconds());
    return 0;
}

Bytes fromHex(const QString& text)
{
    const QByteArray raw = QByteArray::fromHex(text.toLatin1().replace(' ', ""));
    return Bytes(raw.begin(), raw.end());
}

// The floor of step 3: the commands, one SCardTransmit each, in one transaction.
double rawReplayMs(const std::string& reader, const std::vector<Bytes>& commands)
{
    SCARDCONTEXT context = 0;
    SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const auto start = SteadyClock::now();
    if (SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED,
                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol) != SCARD_S_SUCCESS) {
        SCardReleaseContext(context);
        return -1;
    }
    SCardBeginTransaction(card);
    const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    unsigned char answer[258];
    for (const Bytes& command : commands) {
        DWORD length = sizeof(answer);
        SCardTransmit(card, pci, command.data(), DWORD(command.size()), nullptr, answer, &length);
    }
    SCardEndTransaction(card, SCARD_LEAVE_CARD);
    const double ms = msSince(start);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
    return ms;
}

class Bench final
{
public:
    Bench() : m_reader(SimFixture::readerNameForPort(SimFixture::simulatorPort())) {}

    bool setUp()
    {
        QString error;
        if (!SimFixture::ensurePcscd(&error)) {
            std::fprintf(stderr, "pcscd: %s\n", qPrintable(error));
            return false;
        }
        QDir::setCurrent(m_dir.path());
        QFile(".portable").open(QIODevice::WriteOnly);
        QCoreApplication::setOrganizationName("TVX");
        QCoreApplication::setApplicationName("Tachyra");
        configureQSettings();
        m_window = std::make_unique<MainWindow>();
        theMainWindow = m_window.get();
        m_window->show();
        m_combo = m_window->findChild<QComboBox*>("cBox_Kartenleser");
        m_name = m_window->findChild<QLabel*>("lbl_Drivername");
        spin([this] { return m_combo->findText(m_reader) >= 0; }, 10000);
        m_combo->setCurrentIndex(m_combo->findText(m_reader));
        spin([this] { return m_name->text() == "Keine Karte gesteckt!"; }, 5000);
        std::printf("reader %s, %d readers listed\n", qPrintable(m_reader), m_combo->count());
        return m_name->text() == "Keine Karte gesteckt!";
    }

    void detection(int insertions)
    {
        std::vector<double> afterPresent;
        std::vector<double> afterStart;
        for (int i = 0; i < insertions; ++i) {
            std::atomic<bool> ready{false};
            SteadyClock::time_point present;
            std::thread watcher([&] { present = waitForPresent(m_reader.toStdString(), ready); });
            while (!ready) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            QProcess sim;
            sim.setStandardOutputFile(QProcess::nullDevice());
            sim.setStandardErrorFile(QProcess::nullDevice());
            const auto started = SteadyClock::now();
            sim.start(SimFixture::simulatorPath(),
                      {"--synthetic", "--port", QString::number(SimFixture::simulatorPort())});
            spin([this] { return m_name->text().contains(", "); }, 15000);
            const auto shown = SteadyClock::now();
            watcher.join();
            if (m_name->text().contains(", ")) {
                afterPresent.push_back(msSince(present, shown));
                afterStart.push_back(msSince(started, shown));
            }
            sim.terminate();
            sim.waitForFinished(5000);
            spin([this] { return m_name->text() == "Keine Karte gesteckt!"; }, 5000);
        }
        std::printf("detection over %zu insertions: card PRESENT -> name shown p50 %.1f ms, "
                    "p95 %.1f ms; simulator start -> name shown p50 %.1f ms, p95 %.1f ms\n",
                    afterPresent.size(), percentile(afterPresent, 0.5),
                    percentile(afterPresent, 0.95), percentile(afterStart, 0.5),
                    percentile(afterStart, 0.95));
    }

    void idle(int seconds)
    {
        const qint64 pcscd = pcscdPid();
        const double pcscdBefore = processCpuSeconds(pcscd);
        const double ownBefore = ownCpuSeconds();
        {
            // A plain event loop, as in the program: only the watcher's timer wakes it.
            QEventLoop loop;
            QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const double ownCost = ownCpuSeconds() - ownBefore;
        const double pcscdCost = processCpuSeconds(pcscd) - pcscdBefore;

        m_window->watcher()->stopRefreshing();
        QProcess floor;
        const double pcscdFloorBefore = processCpuSeconds(pcscd);
        floor.start(QCoreApplication::applicationFilePath(),
                    {"--floor", QString::number(seconds), m_reader});
        floor.waitForFinished((seconds + 30) * 1000);
        const double pcscdFloor = processCpuSeconds(pcscd) - pcscdFloorBefore;
        const double floorCost = floor.readAllStandardOutput().trimmed().toDouble();
        m_window->watcher()->startRefreshing();

        std::printf("idle %d s, no card: window %.3f s CPU, pcscd meanwhile %.3f s; floor process "
                    "%.3f s, pcscd meanwhile %.3f s; window+pcscd / floor+pcscd = %.1fx\n",
                    seconds, ownCost, pcscdCost, floorCost, pcscdFloor,
                    (ownCost + pcscdCost) / std::max(floorCost + pcscdFloor, 0.001));
    }

    void reads(int count)
    {
        std::vector<double> clickToFile;
        std::vector<double> replay;
        m_window->findChild<QRadioButton*>("rBtn_LokalSpeichern")->setChecked(true);
        auto* button = m_window->findChild<QPushButton*>("btn_Read");
        for (int i = 0; i < count; ++i) {
            SimFixture::SimulatedCard sim({"--synthetic", "--trace"});
            QString error;
            if (!sim.start(&error)) {
                std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
                return;
            }
            spin([button] { return button->isEnabled(); }, 10000);
            const int before = sim.tracedApdus();

            // The box that reports the stored file: its appearance ends the measurement.
            SteadyClock::time_point stored;
            bool done = false;
            QTimer closer;
            closer.setInterval(0);
            QObject::connect(&closer, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || done) {
                    return;
                }
                stored = SteadyClock::now();
                done = true;
                for (QAbstractButton* b : box->buttons()) {
                    if (b->text() == "Schließen") {
                        b->click();
                    }
                }
            });
            closer.start();
            const auto clicked = SteadyClock::now();
            button->click();
            closer.stop();
            if (!done) {
                std::fprintf(stderr, "read %d failed%s\n", i,
                             fatalErrorBox() ? qPrintable(": " + fatalErrorBox()->text()) : "");
                return;
            }
            clickToFile.push_back(msSince(clicked, stored));

            std::vector<Bytes> commands;
            int seen = 0;
            for (const QString& line : sim.log().split('\n')) {
                if (line.startsWith("> ") && ++seen > before) {
                    commands.push_back(fromHex(line.mid(2)));
                }
            }
            replay.push_back(rawReplayMs(m_reader.toStdString(), commands));
            if (i == 0) {
                std::printf("a read sends %zu APDUs after the click\n", commands.size());
            }
            sim.stop();
            spin([this] { return m_name->text() == "Keine Karte gesteckt!"; }, 5000);
        }
        const double read = percentile(clickToFile, 0.5);
        const double raw = percentile(replay, 0.5);
        std::printf("full read of the default synthetic card over %zu reads: click -> file stored "
                    "median %.1f ms; raw APDU replay median %.1f ms; ratio %.2fx\n",
                    clickToFile.size(), read, raw, read / std::max(raw, 0.001));
    }

    void tearDown()
    {
        theMainWindow.reset();
        m_window.reset();
    }

private:
    QString m_reader;
    QTemporaryDir m_dir;
    std::unique_ptr<MainWindow> m_window;
    QComboBox* m_combo = nullptr;
    QLabel* m_name = nullptr;
};

int intOption(const QStringList& args, const QString& name, int fallback)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--floor") {
        return runFloor(std::atoi(argv[2]), argv[3]);
    }
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // The window logs every step at the critical level; the figures are what matters here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const QStringList args = QCoreApplication::arguments();
    Bench bench;
    if (!bench.setUp()) {
        std::fprintf(stderr, "the window did not see the reader\n");
        return 1;
    }
    bench.detection(intOption(args, "--insertions", 20));
    bench.idle(intOption(args, "--idle-seconds", 20));
    bench.reads(intOption(args, "--reads", 5));
    bench.tearDown();
    return 0;
}
