// The session's hand-over to the shared queue, without a server: no worker is started.
#include "uploadfixture.h"
#include "uploadqueue.h"
#include "uploadsession.h"

#include <QMutexLocker>
#include <QTest>

#include "programidentity.h"

using namespace tachyra;

class TestUploadSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useProgramIdentity(); }
    void cleanup()
    {
        QMutexLocker lock(&queueMutex);
        fileQueue.clear();
    }

    // Ten background ticks while the server is away queue each file once.
    void repeatedStartsQueueEachFileOnce()
    {
        UploadSandbox sandbox;
        QVERIFY(sandbox.isValid());
        const QString archive = sandbox.folder("data/Archiv");
        const QList<QFileInfo> files{QFileInfo(writeFile(archive, "a.ddd", "a")),
                                     QFileInfo(writeFile(archive, "b.ddd", "b"))};
        UploadSession session;
        for (int tick = 0; tick < 10; ++tick) {
            session.start(files, 0, true);
        }
        // The same file under another spelling of its path is the same file.
        session.start({QFileInfo(archive + "/./a.ddd")}, 0, true);
        QMutexLocker lock(&queueMutex);
        QStringList queued;
        for (const QFileInfo& file : std::as_const(fileQueue)) {
            queued << file.absoluteFilePath();
        }
        QCOMPARE(queued, (QStringList{files[0].absoluteFilePath(), files[1].absoluteFilePath()}));
    }
};

QTEST_GUILESS_MAIN(TestUploadSession)
#include "test_uploadsession.moc"
