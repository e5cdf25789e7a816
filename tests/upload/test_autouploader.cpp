// The watched folder: new content is uploaded once and remembered, files stay where they are.
#include "autouploader.h"
#include "certificatefetcher.h"
#include "processrunner.h"
#include "uploadfixture.h"
#include "uploadworkers.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

#include <chrono>
#include <thread>

#include "logcapture.h"
#include "programidentity.h"

using namespace tachyra;

namespace {

QString hexDigest(const QByteArray& content)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

QVariantMap uploadedHashes()
{
    return QSettings().value("bg/uploadedHashes").toMap();
}

} // namespace

class TestAutoUploader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        useProgramIdentity();
        QVERIFY2(TestFtp::ensureRunning(), "FTP test server not available");
    }

    void init()
    {
        m_sandbox = std::make_unique<UploadSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_sandbox->configure();
        m_watched = m_sandbox->folder("extern");
        QSettings settings;
        settings.setValue("ext/autoUpload", true);
        settings.setValue("ext/watchList", m_watched);
        logLines().clear();
        m_previousHandler = qInstallMessageHandler(collectLogMessage);
    }
    void cleanup()
    {
        QVERIFY(waitForUploadWorkers(60000));
        QCoreApplication::processEvents();
        ProcessRunner::setReplacement({});
        qInstallMessageHandler(m_previousHandler);
        m_sandbox.reset();
    }

    void newContentIsUploadedRecordedAndKept()
    {
        const QString name = uniqueDddName("A").replace(".ddd", ".DDD");
        const QByteArray content = dddContent(5000, 11);
        const QString local = writeFile(m_watched, name, content);
        writeFile(m_watched, "notes.txt", "keine Fahrerdaten");

        AutoUploader uploader;
        uploader.forceRescan();
        QCOMPARE(logLinesContaining("Checking newness of 2 files"), 1);
        QCOMPARE(logLinesContaining("Hashed file"), 1); // notes.txt is counted, not hashed
        // Sent once it has kept its size and time for the settle interval.
        QCOMPARE(logLinesContaining("File is new, staging for upload"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(logLinesContaining("File is new, staging for upload"), 1, 10000);

        QTRY_VERIFY_WITH_TIMEOUT(uploadedHashes().contains(hexDigest(content)), 30000);
        QCOMPARE(uploadedHashes().value(hexDigest(content)), QVariant(true));
        QCOMPARE(readFile(local), content);
        QCOMPARE(readFile(TestFtp::yearDir(TestFtp::kUser) + "/" + name), content);
        QVERIFY(uploader.staged().isEmpty());

        // The same content under another name, seen by the folder watcher, is not sent again.
        const QString copyName = uniqueDddName("Kopie");
        writeFile(m_watched, copyName, content);
        QTRY_VERIFY_WITH_TIMEOUT(logLinesContaining("File is old, not uploading") >= 1, 10000);
        QVERIFY(uploader.staged().isEmpty());
        QVERIFY(waitForUploadWorkers(30000));
        QVERIFY(!QFile::exists(TestFtp::yearDir(TestFtp::kUser) + "/" + copyName));
        QVERIFY(QFile::exists(m_watched + "/" + copyName));
    }

    // A file that shows up after the start-up rescan is found through the watcher.
    void fileAddedLaterIsUploaded()
    {
        AutoUploader uploader;
        uploader.forceRescan();
        const QByteArray content = dddContent(2000, 12);
        const QString name = uniqueDddName("Spaeter");
        writeFile(m_watched, name, content);
        QTRY_VERIFY_WITH_TIMEOUT(uploadedHashes().contains(hexDigest(content)), 30000);
        QCOMPARE(readFile(TestFtp::yearDir(TestFtp::kUser) + "/" + name), content);
    }

    void failedUploadIsStagedAgainByTheNextScan()
    {
        QSettings().setValue("upload/pass", "falsch");
        const QByteArray content = dddContent(1500, 13);
        const QString name = uniqueDddName("Fehl");
        writeFile(m_watched, name, content);

        AutoUploader uploader;
        uploader.forceRescan();
        QTRY_VERIFY_WITH_TIMEOUT(logLinesContaining("FTP upload failed:") >= 1, 30000);
        QVERIFY(waitForUploadWorkers(30000));
        QCoreApplication::processEvents();
        QVERIFY(uploadedHashes().isEmpty());
        QCOMPARE(uploader.staged().size(), 1);
        QVERIFY(QFile::exists(m_watched + "/" + name));

        QSettings().setValue("upload/pass", TestFtp::kPassword);
        uploader.on_dirChanged(m_watched);
        QTRY_VERIFY_WITH_TIMEOUT(uploadedHashes().contains(hexDigest(content)), 30000);
        QCOMPARE(readFile(TestFtp::yearDir(TestFtp::kUser) + "/" + name), content);
        QVERIFY(uploader.staged().isEmpty());
    }

    // Scans in quick succession hand a staged file over once, not once per scan.
    void aStagedFileIsSentOnce()
    {
        saveTrustedCertificate("pinned\n");
        QMutex sentMutex;
        QStringList sent;
        ProcessRunner::setReplacement([&](const ProcessRunner::Request& request) {
            {
                QMutexLocker lock(&sentMutex);
                sent << request.arguments.value(request.arguments.indexOf("-T") + 1);
            }
            QThread::msleep(200);
            return ProcessRunner::Outcome::finished(0);
        });
        const QString local = writeFile(m_watched, uniqueDddName("Einmal"), "einmal");

        AutoUploader uploader;
        uploader.setSettleInterval(std::chrono::milliseconds(0));
        uploader.on_dirChanged(m_watched);
        uploader.on_dirChanged(m_watched);
        uploader.on_dirChanged(m_watched);
        QCOMPARE(uploader.staged().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(uploader.staged().isEmpty(), 10000);
        QVERIFY(waitForUploadWorkers(10000));
        QMutexLocker lock(&sentMutex);
        QCOMPARE(sent, QStringList{local});
        QCOMPARE(uploadedHashes().size(), 1);
    }

    // A change in a folder of uploaded files reads only the files whose size, time or inode
    // changed; what decides is still the digest.
    void onlyChangedFilesAreHashedAgain()
    {
        saveTrustedCertificate("pinned\n");
        ProcessRunner::setReplacement(
            [](const ProcessRunner::Request&) { return ProcessRunner::Outcome::finished(0); });
        const QDateTime anHourAgo = QDateTime::currentDateTime().addSecs(-3600);
        QVariantMap uploaded;
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            const QByteArray content = dddContent(3000, 20 + i);
            paths << writeFile(m_watched, QString("Alt_%1.ddd").arg(i), content);
            QVERIFY(setModified(paths.last(), anHourAgo));
            uploaded.insert(hexDigest(content), true);
        }
        QSettings().setValue("bg/uploadedHashes", uploaded);

        AutoUploader uploader;
        uploader.setSettleInterval(std::chrono::milliseconds(0));
        uploader.on_dirChanged(m_watched);
        QCOMPARE(logLinesContaining("Hashed file"), 3);
        QCOMPARE(logLinesContaining("File is old, not uploading"), 3);

        logLines().clear();
        uploader.on_dirChanged(m_watched);
        QCOMPARE(logLinesContaining("Hashed file"), 0);
        QCOMPARE(logLinesContaining("Unchanged and uploaded before, not uploading: 3 files"), 1);
        QVERIFY(uploader.staged().isEmpty());

        // Touched: read again, the same digest, still known.
        QVERIFY(setModified(paths[0], anHourAgo.addSecs(5)));
        // Replaced by a file of the same size and time (a new inode): new content, sent.
        const QByteArray replaced = dddContent(3000, 30);
        const QString temporary = writeFile(m_watched, "neu.tmp", replaced);
        QVERIFY(setModified(temporary, anHourAgo));
        QVERIFY(::rename(QFile::encodeName(temporary), QFile::encodeName(paths[1])) == 0);
        logLines().clear();
        uploader.on_dirChanged(m_watched);
        QCOMPARE(logLinesContaining("Hashed file"), 2);
        QCOMPARE(logLinesContaining("File is old, not uploading"), 1);
        QCOMPARE(logLinesContaining("Unchanged and uploaded before, not uploading: 1 files"), 1);
        QCOMPARE(uploader.staged().size(), 1);
        QCOMPARE(uploader.staged().first().absoluteFilePath(), paths[1]);
        QTRY_VERIFY_WITH_TIMEOUT(uploadedHashes().contains(hexDigest(replaced)), 10000);
    }

    // A program that writes a file in pieces, with pauses shorter than the settle interval, gets
    // the whole file uploaded once, and only the whole file's digest remembered.
    void fileWrittenInPiecesIsSentWhole()
    {
        AutoUploader uploader;
        uploader.forceRescan();
        const QByteArray content = dddContent(6000, 14);
        const QString name = uniqueDddName("Stueckweise");
        const QString path = m_watched + "/" + name;
        std::thread writer([&path, &content] {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly)) {
                return;
            }
            for (int piece = 0; piece < 3; ++piece) {
                file.write(content.mid(piece * 2000, 2000));
                file.flush();
                if (piece < 2) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                }
            }
        });
        auto joinWriter = qScopeGuard([&writer] { writer.join(); });
        QTRY_VERIFY_WITH_TIMEOUT(uploadedHashes().contains(hexDigest(content)), 30000);
        QCOMPARE(readFile(TestFtp::yearDir(TestFtp::kUser) + "/" + name), content);
        QCOMPARE(uploadedHashes().keys(), QStringList{hexDigest(content)});
        QCOMPARE(logLinesContaining("File is new, staging for upload"), 1);
    }

    // A file that changes while it is sent is not remembered with the content it had when it was
    // staged, and is sent again with what it holds now.
    void fileChangedWhileSentIsSentAgain()
    {
        saveTrustedCertificate("pinned\n");
        const QByteArray first = dddContent(1000, 15);
        const QByteArray appended = "nachgeschrieben";
        const QString local = writeFile(m_watched, uniqueDddName("Waehrend"), first);
        QMutex sentMutex;
        int sends = 0;
        ProcessRunner::setReplacement([&](const ProcessRunner::Request& request) {
            if (request.arguments.contains("-T")) {
                QMutexLocker lock(&sentMutex);
                if (++sends == 1) {
                    QFile file(local);
                    if (file.open(QIODevice::Append)) {
                        file.write(appended);
                    }
                }
            }
            return ProcessRunner::Outcome::finished(0);
        });

        AutoUploader uploader;
        uploader.setSettleInterval(std::chrono::milliseconds(100));
        uploader.forceRescan();
        QTRY_VERIFY_WITH_TIMEOUT(uploadedHashes().contains(hexDigest(first + appended)), 10000);
        QCOMPARE(uploadedHashes().size(), 1);
        QCOMPARE(logLinesContaining("changed while it was uploaded"), 1);
        QVERIFY(waitForUploadWorkers(10000));
        QMutexLocker lock(&sentMutex);
        QCOMPARE(sends, 2);
    }

private:
    static bool setModified(const QString& path, const QDateTime& time)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) &&
               file.setFileTime(time, QFileDevice::FileModificationTime);
    }

    std::unique_ptr<UploadSandbox> m_sandbox;
    QString m_watched;
    QtMessageHandler m_previousHandler = nullptr;
};

QTEST_GUILESS_MAIN(TestAutoUploader)
#include "test_autouploader.moc"
