// Prints how the upload compares with the bare tools it is built on:
//  1. 200 files of 26 KB over pinned TLS: the program's process model (shared queue, four
//     workers, as a manual upload starts them) against four threads each running plain
//     "curl -T" with the same options over the same files.
//  2. One scan of a watched folder with 1000 such files against "sha256sum" over them.
#include "autouploader.h"
#include "certificatefetcher.h"
#include "filecontent.h"
#include "ftpconnection.h"
#include "processrunner.h"
#include "uploadfixture.h"
#include "uploadqueue.h"
#include "uploadurl.h"
#include "uploadworkers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSettings>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <vector>

using namespace tachyra;

namespace {

constexpr int kFiles = 200;
constexpr int kFileSize = 26 * 1024;
constexpr int kWorkers = 4;
constexpr int kScanFiles = 1000;

QStringList writeBatch(const QString& dir, const QString& stem, int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        paths << writeFile(dir, QString("%1_%2.ddd").arg(stem).arg(i, 4, 10, QChar('0')),
                           dddContent(kFileSize, i));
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

// The program's way: queue everything, start four workers, wait for the last "done".
qint64 timeWorkers(const QStringList& paths)
{
    QElapsedTimer timer;
    timer.start();
    {
        QMutexLocker lock(&queueMutex);
        for (const QString& path : paths) {
            fileQueue.append(QFileInfo(path));
        }
    }
    std::atomic<int> done = 0;
    std::atomic<int> failed = 0;
    for (int i = 0; i < kWorkers; ++i) {
        auto* worker = new FtpConnection();
        worker->setup(true);
        QObject::connect(
            worker, &FtpConnection::done, worker, [&done] { ++done; }, Qt::DirectConnection);
        QObject::connect(
            worker, &FtpConnection::error, worker, [&failed] { ++failed; }, Qt::DirectConnection);
        startUploadWorker(worker);
    }
    while (done + failed < paths.size()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    const qint64 elapsed = timer.elapsed();
    waitForUploadWorkers(60000);
    if (failed > 0) {
        std::printf("  warning: %d transfers failed\n", failed.load());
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
    CertificateFetcher fetcher(TestFtp::kServer);
    QObject::connect(&fetcher, &CertificateFetcher::certificateFetched, &saveTrustedCertificate);
    fetcher.fetchFTPSCertificate();

    const QString archive = sandbox.folder("data/Archiv");
    const QString stem = uniqueDddName("Bench").chopped(4);
    const QStringList workerFiles = writeBatch(archive, stem + "_w", kFiles);
    const qint64 workers = timeWorkers(workerFiles);
    const char* label = "upload workers: ";
    removeRemote(workerFiles);

    const QString plainDir = sandbox.folder("plain");
    const QStringList plainFiles = writeBatch(plainDir, stem + "_c", kFiles);
    const qint64 plain = timePlainCurl(plainFiles, trustedCertificatePath());
    removeRemote(plainFiles);

    std::printf("upload of %d files x %d bytes over pinned TLS, %d in parallel\n", kFiles,
                kFileSize, kWorkers);
    std::printf("  %s %6lld ms\n", label, static_cast<long long>(workers));
    std::printf("  plain curl -T:    %6lld ms\n", static_cast<long long>(plain));
    std::printf("  ratio program/curl: %.2f\n",
                double(workers) / double(std::max<qint64>(plain, 1)));
}

void benchScan(UploadSandbox& sandbox)
{
    const QString watched = sandbox.folder("extern");
    const QStringList paths = writeBatch(watched, "Scan", kScanFiles);
    // Everything counts as uploaded already, so the scan hashes all files and sends none.
    QVariantMap uploaded;
    for (const QString& path : paths) {
        uploaded.insert(QString::fromLatin1(fileSha256(path).value_or(QByteArray()).toHex()), true);
    }
    QSettings settings;
    settings.setValue("bg/uploadedHashes", uploaded);
    settings.setValue("ext/autoUpload", true);
    settings.setValue("ext/watchList", watched);
    settings.sync();

    // The scan logs several lines per file; keep them off the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    AutoUploader uploader;
    QElapsedTimer timer;
    timer.start();
    uploader.on_dirChanged(watched);
    const qint64 scan = timer.elapsed();
    qInstallMessageHandler(nullptr);

    timer.restart();
    QStringList arguments = paths;
    const auto outcome = ProcessRunner::runProcess({"sha256sum", arguments, {}, 120000});
    const qint64 sha = timer.elapsed();
    if (!outcome.finishedWith(0)) {
        std::printf("  warning: sha256sum failed: %s\n", qPrintable(outcome.errorText));
    }

    std::printf("scan of a watched folder with %d files x %d bytes (all known)\n", kScanFiles,
                kFileSize);
    std::printf("  on_dirChanged:   %6lld ms (staged %lld)\n", static_cast<long long>(scan),
                static_cast<long long>(uploader.staged().size()));
    std::printf("  sha256sum:       %6lld ms\n", static_cast<long long>(sha));
    std::printf("  ratio scan/sha256sum: %.2f\n", double(scan) / double(std::max<qint64>(sha, 1)));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("TVX");
    QCoreApplication::setApplicationName("Tachyra");
    if (!TestFtp::ensureRunning()) {
        std::printf("FTP test server not available\n");
        return 1;
    }
    {
        UploadSandbox sandbox;
        benchUpload(sandbox);
    }
    {
        UploadSandbox sandbox;
        benchScan(sandbox);
    }
    return 0;
}
