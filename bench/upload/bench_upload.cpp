// Prints how the upload compares with the bare tools it is built on:
//  1. 200 files of 26 KB over pinned TLS: the program's upload session with four workers (as a
//     manual upload starts them) against four threads each running plain "curl -T" with the same
//     TLS options over the same kind of files, to the same server: vsftpd, or pure-ftpd with
//     "--server pure-ftpd".
//  2. Scans of a watched folder with 1000 such files against "sha256sum" over them: the first
//     scan (every file hashed), a repeated scan (all files known and unchanged, none hashed),
//     and the scan of 1000 files never uploaded (all staged; transfers answered by a stub).
// "--scan-only" runs part 2 alone, without the FTP server; "--upload-only" part 1 alone.
#include "autouploader.h"
#include "certificatefetcher.h"
#include "filecontent.h"
#include "processrunner.h"
#include "uploadfixture.h"
#include "uploadsession.h"
#include "uploadurl.h"
#include "uploadworkers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

using namespace tachyra;

namespace {

constexpr int kFiles = 200;
constexpr int kFileSize = 26 * 1024;
constexpr int kWorkers = 4;
constexpr int kScanFiles = 1000;

// Files of distinct content; batches with another firstSeed differ from each other too.
QStringList writeBatch(const QString& dir, const QString& stem, int count, int firstSeed = 0)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        paths << writeFile(dir, QString("%1_%2.ddd").arg(stem).arg(i, 4, 10, QChar('0')),
                           dddContent(kFileSize, firstSeed + i));
    }
    return paths;
}

void removeRemote(const QStringList& paths)
{
    const QString remote = TestFtp::yearDir(TestFtp::kUser);
    for (const QString& path : paths) {
        QFile::remove(remote + "/" + QFileInfo(path).fileName());
    }
}

// The program's way: one upload session with four workers, timed until the last has ended.
qint64 timeSession(const QStringList& paths)
{
    QList<QFileInfo> files;
    for (const QString& path : paths) {
        files << QFileInfo(path);
    }
    UploadSession session;
    int failed = 0;
    bool ended = false;
    QObject::connect(&session, &UploadSession::uploadFailed, [&failed] { ++failed; });
    QObject::connect(&session, &UploadSession::allWorkersEnded, [&ended] { ended = true; });
    QElapsedTimer timer;
    timer.start();
    session.start(files, kWorkers, true);
    while (!ended) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    const qint64 elapsed = timer.elapsed();
    if (failed > 0) {
        std::printf("  warning: %d transfers failed\n", failed);
    }
    return elapsed;
}

// The baseline: four threads, each running curl with the same options on its share.
qint64 timePlainCurl(const QStringList& paths, const QString& certificate)
{
    QElapsedTimer timer;
    timer.start();
    std::atomic<int> next = 0;
    std::atomic<int> failed = 0;
    std::vector<QThread*> threads;
    for (int i = 0; i < kWorkers; ++i) {
        threads.push_back(QThread::create([&] {
            for (int index = next++; index < paths.size(); index = next++) {
                const QString url = buildUploadUrl(QFileInfo(paths[index]).fileName(), true);
                const auto outcome = ProcessRunner::runProcess(
                    {"curl",
                     {"-v", "--show-error", "--no-progress-meter", "--ssl-reqd", "--cacert",
                      certificate, "-T", paths[index], url},
                     {}});
                if (!outcome.finishedWith(0)) {
                    ++failed;
                }
            }
        }));
        threads.back()->start();
    }
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    if (failed > 0) {
        std::printf("  warning: %d baseline transfers failed\n", failed.load());
    }
    return timer.elapsed();
}

void benchUpload(UploadSandbox& sandbox)
{
    sandbox.configure();
    // Pin once up front so both sides measure transfers, not the one-time fetch.
    CertificateFetcher fetcher(TestFtp::address());
    QObject::connect(&fetcher, &CertificateFetcher::certificateFetched, &saveTrustedCertificate);
    fetcher.fetchFTPSCertificate();

    const QString archive = sandbox.folder("data/Archiv");
    const QString stem = uniqueDddName("Bench").chopped(4);
    const QStringList sessionFiles = writeBatch(archive, stem + "_w", kFiles);
    const qint64 program = timeSession(sessionFiles);
    removeRemote(sessionFiles);

    const QString plainDir = sandbox.folder("plain");
    const QStringList plainFiles = writeBatch(plainDir, stem + "_c", kFiles);
    const qint64 plain = timePlainCurl(plainFiles, trustedCertificatePath());
    removeRemote(plainFiles);

    std::printf("upload of %d files x %d bytes over pinned TLS to %s, %d in parallel\n", kFiles,
                kFileSize, qPrintable(TestFtp::name()), kWorkers);
    std::printf("  upload session:   %6lld ms\n", static_cast<long long>(program));
    std::printf("  plain curl -T:    %6lld ms\n", static_cast<long long>(plain));
    std::printf("  ratio program/curl: %.2f\n",
                double(program) / double(std::max<qint64>(plain, 1)));
}

// Files that have been in the folder for a while, as in a watched folder in use.
void ageFiles(const QStringList& paths)
{
    const QDateTime anHourAgo = QDateTime::currentDateTime().addSecs(-3600);
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) ||
            !file.setFileTime(anHourAgo, QFileDevice::FileModificationTime)) {
            std::printf("  warning: cannot set the time of %s\n", qPrintable(path));
        }
    }
}

// Times in microseconds; the repeated measurements take the median against the shared
// machine's noise.
qint64 timeScan(AutoUploader& uploader, const QString& folder)
{
    QElapsedTimer timer;
    timer.start();
    uploader.on_dirChanged(folder);
    return timer.nsecsElapsed() / 1000;
}

qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.value(values.size() / 2);
}

qint64 timeSha256sum(const QStringList& paths)
{
    QList<qint64> runs;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        const auto outcome = ProcessRunner::runProcess({"sha256sum", paths, {}, 120000});
        runs << timer.nsecsElapsed() / 1000;
        if (!outcome.finishedWith(0)) {
            std::printf("  warning: sha256sum failed: %s\n", qPrintable(outcome.errorText));
        }
    }
    return median(runs);
}

double ratio(qint64 a, qint64 b)
{
    return double(std::max<qint64>(a, 1)) / double(std::max<qint64>(b, 1));
}

double ms(qint64 microseconds)
{
    return double(microseconds) / 1000.0;
}

void benchScan(UploadSandbox& sandbox)
{
    const QString watched = sandbox.folder("extern");
    const QStringList paths = writeBatch(watched, "Scan", kScanFiles);
    ageFiles(paths);
    // Everything counts as uploaded already, so the scans send nothing.
    QVariantMap uploaded;
    for (const QString& path : paths) {
        uploaded.insert(QString::fromLatin1(fileSha256(path).value_or(QByteArray()).toHex()), true);
    }
    QSettings settings;
    settings.setValue("bg/uploadedHashes", uploaded);
    settings.setValue("ext/autoUpload", true);
    settings.setValue("ext/watchList", watched);
    settings.sync();

    // The scan logs lines per hashed file; keep them off the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    qint64 first = 0;
    qint64 known = 0;
    qsizetype staged = 0;
    {
        AutoUploader uploader;
        first = timeScan(uploader, watched);
        QList<qint64> repeated;
        for (int run = 0; run < 5; ++run) {
            repeated << timeScan(uploader, watched);
        }
        known = median(repeated);
        staged = uploader.staged().size();
    }
    qInstallMessageHandler(nullptr);
    const qint64 sha = timeSha256sum(paths);

    // Files never uploaded: staged and handed to two workers, whose transfers a stub answers at
    // once; only the scan is timed.
    const QString fresh = sandbox.folder("extern-new");
    const QStringList freshPaths = writeBatch(fresh, "Neu", kScanFiles, kScanFiles);
    ageFiles(freshPaths);
    saveTrustedCertificate("pinned\n");
    ProcessRunner::setReplacement(
        [](const ProcessRunner::Request&) { return ProcessRunner::Outcome::finished(0); });
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    qint64 allNew = 0;
    qsizetype stagedNew = 0;
    {
        QSettings().setValue("ext/watchList", fresh);
        AutoUploader uploader;
        // Files written long ago: staged by this scan, not left to settle for the next one.
        uploader.setSettleInterval(std::chrono::milliseconds(0));
        allNew = timeScan(uploader, fresh);
        stagedNew = uploader.staged().size();
        waitForUploadWorkers(120000);
    }
    qInstallMessageHandler(nullptr);
    ProcessRunner::setReplacement({});
    const qint64 shaNew = timeSha256sum(freshPaths);

    std::printf("scans of a watched folder with %d files x %d bytes (ms)\n", kScanFiles, kFileSize);
    std::printf("  first scan (all hashed):    %8.1f\n", ms(first));
    std::printf("  repeated scan (all known):  %8.1f (median of 5, staged %lld)\n", ms(known),
                static_cast<long long>(staged));
    std::printf("  sha256sum:                  %8.1f (median of 3)\n", ms(sha));
    std::printf("  all new (never uploaded):   %8.1f (staged %lld)\n", ms(allNew),
                static_cast<long long>(stagedNew));
    std::printf("  sha256sum of those:         %8.1f (median of 3)\n", ms(shaNew));
    std::printf("  sha256sum/repeated scan:    %8.1f (goal >= 10)\n", ratio(sha, known));
    std::printf("  first scan/sha256sum:       %8.2f (goal <= 1)\n", ratio(first, sha));
    std::printf("  all-new scan/sha256sum:     %8.2f (goal <= 1)\n", ratio(allNew, shaNew));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("TVX");
    QCoreApplication::setApplicationName("Tachyra");
    const QStringList arguments = QCoreApplication::arguments();
    const bool scanOnly = arguments.contains("--scan-only");
    const bool uploadOnly = arguments.contains("--upload-only");
    const qsizetype server = arguments.indexOf("--server");
    if (server > 0) {
        const QString name = arguments.value(server + 1);
        if (name != "vsftpd" && name != "pure-ftpd") {
            std::printf("usage: bench_upload [--server vsftpd|pure-ftpd] [--scan-only | "
                        "--upload-only]\n");
            return 2;
        }
        // The upload tests' fixture reads its server from here.
        qputenv("TACHY_FTP_SERVER", name.toUtf8());
    }
    if (!scanOnly) {
        if (!TestFtp::ensureRunning()) {
            std::printf("FTP test server %s not available\n", qPrintable(TestFtp::name()));
            return 1;
        }
        UploadSandbox sandbox;
        benchUpload(sandbox);
    }
    if (!uploadOnly) {
        UploadSandbox sandbox;
        benchScan(sandbox);
    }
    return 0;
}
