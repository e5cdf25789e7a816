// Download of the default synthetic card through pcscd's virtual reader: wall time and APDU count
// of DriverCard::downloadESMData against the same APDU sequence sent with raw SCardTransmit calls
// in one transaction, which is as fast as this reader and card can go. Prints figures only.
// --gen2 downloads the second-generation card (both DFs) instead.
//
// usage: card_download_bench [--runs N] [--delays MS,MS,...] [--port P] [--gen2]

#include <tvxcard/tvxcard.h>

#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

namespace {

std::string readerName(int port)
{
    const int index = port - 35963;
    return std::string("Virtual PCD 00 ") + (index < 10 ? "0" : "") + std::to_string(index);
}

std::optional<pcsc_cpp::Reader> findReader(const std::string& name)
{
    try {
        for (pcsc_cpp::Reader& reader : pcsc_cpp::listReaders()) {
            if (reader.name == name)
                return reader;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool waitForPresence(const std::string& name, bool present)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        const auto reader = findReader(name);
        if (reader && reader->isCardPresent() == present)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The simulator as a child that dies with us; its trace goes to a file.
class Simulator final
{
public:
    Simulator(int port, int delayMs, bool gen2, const std::string& traceFile)
    {
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (!std::freopen(traceFile.c_str(), "w", stderr))
                _exit(127);
            const std::string portText = std::to_string(port);
            const std::string delayText = std::to_string(delayMs);
            execl(TACHOCARD_SIM_PATH, TACHOCARD_SIM_PATH, "--synthetic", "--trace", "--port",
                  portText.c_str(), "--apdu-delay-ms", delayText.c_str(), gen2 ? "--gen2" : nullptr,
                  nullptr);
            _exit(127);
        }
    }
    ~Simulator()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

std::vector<std::string> tracedCommands(const std::string& traceFile)
{
    std::ifstream in(traceFile);
    std::vector<std::string> commands;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("> ", 0) == 0)
            commands.push_back(line.substr(2));
    }
    return commands;
}

Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The floor: the same commands, one raw SCardTransmit each, inside one transaction.
double rawSequenceMs(const std::string& reader, const std::vector<Bytes>& commands, bool& ok)
{
    ok = false;
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    double elapsed = 0;
    if (SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED,
                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol) == SCARD_S_SUCCESS) {
        const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        // Untimed: the first exchange of a new connection, as the program's had its in the
        // DriverCard constructor. Selecting the application again changes nothing on the card.
        const unsigned char selectApplication[] = {0x00, 0xA4, 0x04, 0x0C, 0x06, 0xFF,
                                                   0x54, 0x41, 0x43, 0x48, 0x4F};
        unsigned char warmAnswer[264];
        DWORD warmLength = sizeof warmAnswer;
        SCardTransmit(card, pci, selectApplication, sizeof selectApplication, nullptr, warmAnswer,
                      &warmLength);
        const auto start = Clock::now();
        if (SCardBeginTransaction(card) == SCARD_S_SUCCESS) {
            ok = true;
            for (const Bytes& command : commands) {
                // 256 data bytes, or 255 in an odd READ BINARY's 53 81 FF wrapping, and SW1 SW2
                unsigned char answer[264];
                DWORD length = sizeof answer;
                if (SCardTransmit(card, pci, command.data(), static_cast<DWORD>(command.size()),
                                  nullptr, answer, &length) != SCARD_S_SUCCESS) {
                    ok = false;
                    break;
                }
            }
            SCardEndTransaction(card, SCARD_LEAVE_CARD);
        }
        elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        SCardDisconnect(card, SCARD_LEAVE_CARD);
    }
    SCardReleaseContext(context);
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    int port = 35963;
    std::vector<int> delays = {0, 10};
    bool gen2 = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--gen2") {
            gen2 = true;
            continue;
        }
        if (i + 1 >= argc)
            break;
        const char* const value = argv[++i];
        if (option == "--runs") {
            runs = std::max(1, std::atoi(value));
        } else if (option == "--port") {
            port = std::atoi(value);
        } else if (option == "--delays") {
            delays.clear();
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');)
                delays.push_back(std::atoi(item.c_str()));
        }
    }
    if (std::system("bash " PCSCD_SERVICE_SCRIPT " start") != 0) {
        std::cerr << "pcscd with the virtual reader is not available\n";
        return 1;
    }
    const std::string reader = readerName(port);
    if (!waitForPresence(reader, false)) {
        std::cerr << reader << " is not listed as empty\n";
        return 1;
    }

    // The program's file of the default card: fixed, as the test keys and signatures have fixed
    // lengths on each curve.
    const std::size_t expectedSize = gen2 ? 122657 : 26493;
    std::cout << "Card download, default synthetic " << (gen2 ? "second-generation " : "")
              << "card (" << expectedSize << "-byte DDD), " << runs << " runs each, median\n";
    std::cout << std::left << std::setw(10) << "delay/ms" << std::setw(8) << "APDUs"
              << std::setw(16) << "download/ms" << std::setw(16) << "raw floor/ms" << std::setw(8)
              << "ratio"
              << "per APDU/ms\n";
    for (const int delay : delays) {
        char traceFile[] = "/tmp/card-bench-trace-XXXXXX";
        const int fd = mkstemp(traceFile);
        if (fd < 0)
            return 1;
        close(fd);
        {
            Simulator simulator(port, delay, gen2, traceFile);
            if (!simulator.started() || !waitForPresence(reader, true)) {
                std::cerr << "the simulated card did not appear\n";
                return 1;
            }
            std::vector<double> programMs;
            std::vector<double> rawMs;
            std::size_t apdus = 0;
            for (int run = 0; run < runs; ++run) {
                const auto snapshot = findReader(reader);
                if (!snapshot)
                    return 1;
                tvxcard::DriverCard card(std::make_unique<pcsc_cpp::SmartCard>(
                    snapshot->ctx, snapshot->name, snapshot->cardAtr));
                const std::size_t before = tracedCommands(traceFile).size();
                const auto start = Clock::now();
                const Bytes ddd = card.downloadESMData();
                programMs.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                const std::vector<std::string> all = tracedCommands(traceFile);
                apdus = all.size() - before;
                std::vector<Bytes> sequence;
                for (std::size_t i = before; i < all.size(); ++i)
                    sequence.push_back(fromHex(all[i]));
                bool ok = false;
                rawMs.push_back(rawSequenceMs(reader, sequence, ok));
                if (!ok || ddd.size() != expectedSize) {
                    std::cerr << "a run failed (DDD of " << ddd.size() << " bytes)\n";
                    return 1;
                }
            }
            const double program = median(programMs);
            const double raw = median(rawMs);
            std::cout << std::left << std::fixed << std::setprecision(1) << std::setw(10) << delay
                      << std::setw(8) << apdus << std::setw(16) << program << std::setw(16) << raw
                      << std::setw(8) << std::setprecision(2) << (raw > 0 ? program / raw : 0.0)
                      << std::setprecision(3) << program / static_cast<double>(apdus) << "\n";
        }
        std::remove(traceFile);
        waitForPresence(reader, false);
    }
    return 0;
}
