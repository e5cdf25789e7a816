// What the checks after a read add to it: the default synthetic card read through pcscd and
// the card simulator into the archive (the card layer's download, the archive write and the
// stamp: click to file without the window), once plain and once with the signature check and
// the journal row between write and stamp. Prints medians and the added share; asserts nothing.
//
// usage: read_checks_bench [--reads N]
// The reader is chosen by TACHOCARD_SIM_PORT like the end-to-end tests.

#include "carddownload.h"
#include "downloadcheck.h"
#include "journal.h"
#include "journalrow.h"
#include "simfixture.h"
#include "storage.h"

#include <pcsc-cpp/pcsc-cpp.h>
#include <tvxcard/tvxcard.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace tachyra;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::unique_ptr<tvxcard::DriverCard> connect(const QString& readerName)
{
    for (const pcsc_cpp::Reader& reader : pcsc_cpp::listReaders()) {
        if (QString::fromStdString(reader.name) == readerName) {
            return std::make_unique<tvxcard::DriverCard>(
                std::make_unique<pcsc_cpp::SmartCard>(reader.ctx, reader.name, reader.cardAtr));
        }
    }
    return nullptr;
}

// The work the window does between the archive write and the stamp.
void checkAndRecord(const StoredDownload& stored, Journal& journal, const RootKeys& roots)
{
    const CheckedDownload checked = checkDownload(stored.data, roots);
    journal.recordDownload(journalRowFor(stored, checked.verification));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The program's log lines would bury the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    int reads = 7;
    const QStringList arguments = app.arguments();
    if (const qsizetype at = arguments.indexOf("--reads"); at >= 0 && at + 1 < arguments.size()) {
        reads = std::max(1, arguments.at(at + 1).toInt());
    }

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QFile(dir.filePath(".portable")).open(QIODevice::WriteOnly);
    QString error;
    if (!SimFixture::ensurePcscd(&error)) {
        std::fprintf(stderr, "pcscd: %s\n", qPrintable(error));
        return 1;
    }
    const QString rootFile = dir.filePath("root.bin");
    SimFixture::SimulatedCard sim({"--synthetic", "--write-root", rootFile});
    if (!sim.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 1;
    }
    QFile rootIn(rootFile);
    rootIn.open(QIODevice::ReadOnly);
    const QByteArray rootBytes = rootIn.readAll();
    const RootKeys roots{std::vector<unsigned char>(rootBytes.begin(), rootBytes.end())};
    Journal journal(dir.filePath("journal.sqlite"));
    journal.open();

    std::vector<double> plain;
    std::vector<double> withChecks;
    std::vector<double> checksAlone;
    for (int run = 0; run < reads; ++run) {
        for (const bool checks : {false, true}) {
            const auto card = connect(sim.readerName());
            if (!card) {
                std::fprintf(stderr, "reader %s not listed\n", qPrintable(sim.readerName()));
                return 1;
            }
            QElapsedTimer inner;
            double innerMs = 0;
            const AfterArchiveWrite afterWrite = [&](const StoredDownload& stored) {
                inner.start();
                checkAndRecord(stored, journal, roots);
                innerMs = double(inner.nsecsElapsed()) / 1e6;
            };
            QElapsedTimer timer;
            timer.start();
            const CardDownloadResult result =
                downloadCardToArchive(*card, {}, checks ? afterWrite : AfterArchiveWrite{});
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            if (!result.ok()) {
                std::fprintf(stderr, "read failed: %s\n", qPrintable(result.error));
                return 1;
            }
            (checks ? withChecks : plain).push_back(ms);
            if (checks) {
                checksAlone.push_back(innerMs);
            }
        }
    }
    const double base = median(plain);
    std::printf("Read of the default synthetic card, click to file (median of %d):\n", reads);
    std::printf("  plain read                          %8.1f ms\n", base);
    std::printf("  read with check and journal         %8.1f ms  (%.2fx)\n", median(withChecks),
                median(withChecks) / base);
    std::printf("  signature check + journal row alone %8.1f ms  (%.1f %% of the read)\n",
                median(checksAlone), 100.0 * median(checksAlone) / base);
    return 0;
}
