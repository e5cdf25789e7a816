// The quarantine beside a folder of DDD files: the moves of both causes, and when it is all that
// is left of a folder.
#include "quarantine.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "logcapture.h"
#include "testfiles.h"

using namespace tachyra;

// Exercises moveToQuarantine, quarantinePath and quarantineCountIfOnlyQuarantineLeft, each test in
// a fresh temporary folder.
class TestQuarantine : public QObject
{
    Q_OBJECT

private slots:
    // init runs before each test function, for every data row, so rows never see each other's
    // files or captured log lines.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        logLines().clear();
    }
    void cleanup()
    {
        // The handler is reset here as well, because a failing QVERIFY returns before the test
        // removes it; resetting m_dir then deletes the folder and its contents.
        qInstallMessageHandler(nullptr);
        m_dir.reset();
    }

    // Each cause moves the file the same way and says so in its own words.
    void moveCreatesTheFolderAndLogsByCause_data()
    {
        QTest::addColumn<QuarantineCause>("cause");
        QTest::addColumn<QString>("logged");
        // An empty expected text means this cause must log nothing through the captured handler.
        QTest::newRow("unprintable name") << QuarantineCause::UnprintableName << QString();
        QTest::newRow("refused upload")
            << QuarantineCause::UploadRefused
            << "renamed file successfully to: @/defekt/a.ddd, because curl could not upload it.";
    }
    void moveCreatesTheFolderAndLogsByCause()
    {
        QFETCH(QuarantineCause, cause);
        QFETCH(QString, logged);
        const QString folder = m_dir->path();
        QVERIFY(writeTestFile(folder + "/a.ddd", "content"));
        // The handler is installed only around the move, so logLines holds only the move's
        // messages.
        qInstallMessageHandler(collectLogMessage);
        moveToQuarantine(folder + "/a.ddd", cause);
        qInstallMessageHandler(nullptr);

        QVERIFY(!QFile::exists(folder + "/a.ddd"));
        // The file keeps its name and bytes under quarantinePath(folder).
        QCOMPARE(readTestFile(quarantinePath(folder) + "/a.ddd"), QByteArray("content"));
        QCOMPARE(logLines(), logged.isEmpty()
                                 ? QStringList{}
                                 : QStringList{logged.replace("@", QDir(folder).absolutePath())});
    }

    // A twin of the same name: identical bytes cost nothing, differing ones get a number.
    void twinOfTheSameName_data()
    {
        QTest::addColumn<QByteArray>("twin");
        QTest::addColumn<QStringList>("expected");
        // Same bytes: the quarantine keeps just a.ddd, still holding the twin, and the moved file
        // is gone.
        QTest::newRow("identical twin: the moved file is dropped")
            << QByteArray("content") << QStringList{"a.ddd"};
        // Different bytes: the earlier twin keeps a.ddd and the moved file becomes a_1.ddd.
        QTest::newRow("differing twin: moved in under a number")
            << QByteArray("other") << QStringList{"a.ddd", "a_1.ddd"};
    }
    void twinOfTheSameName()
    {
        QFETCH(QByteArray, twin);
        QFETCH(QStringList, expected);
        const QString folder = m_dir->path();
        QVERIFY(writeTestFile(folder + "/a.ddd", "content"));
        QVERIFY(writeTestFile(quarantinePath(folder) + "/a.ddd", twin));
        moveToQuarantine(folder + "/a.ddd", QuarantineCause::UploadRefused);

        QVERIFY(!QFile::exists(folder + "/a.ddd"));
        // Only files are listed, sorted by name, so the expected order is a.ddd before a_1.ddd.
        QCOMPARE(QDir(quarantinePath(folder)).entryList(QDir::Files, QDir::Name), expected);
        QCOMPARE(readTestFile(quarantinePath(folder) + "/a.ddd"), twin);
        // The last expected name holds the twin in the identical row (a.ddd) and "content" in the
        // differing row (a_1.ddd).
        QCOMPARE(readTestFile(quarantinePath(folder) + "/" + expected.last()),
                 expected.size() == 1 ? twin : QByteArray("content"));
    }

    void countIfOnlyQuarantineLeft_data()
    {
        QTest::addColumn<QStringList>("folderFiles");
        QTest::addColumn<QStringList>("quarantinedFiles");
        QTest::addColumn<bool>("withQuarantine");
        QTest::addColumn<int>("count");
        // Without a quarantine folder, or with an empty one, nothing waits, so the count is 0.
        QTest::newRow("no quarantine folder") << QStringList{} << QStringList{} << false << 0;
        QTest::newRow("empty quarantine") << QStringList{} << QStringList{} << true << 0;
        QTest::newRow("one file waits") << QStringList{} << QStringList{"Mü.ddd"} << true << 1;
        QTest::newRow("two files wait")
            << QStringList{} << QStringList{"Mü.ddd", "Jö.ddd"} << true << 2;
        // Any visible file left in the folder itself makes the count 0, even though Mü.ddd waits
        // in quarantine.
        QTest::newRow("something else still in the folder")
            << QStringList{"rest.ddd"} << QStringList{"Mü.ddd"} << true << 0;
        // Default listings leave hidden entries out, on both levels.
        QTest::newRow("hidden files do not count")
            << QStringList{".hidden"} << QStringList{"Mü.ddd", ".x"} << true << 1;
    }
    void countIfOnlyQuarantineLeft()
    {
        QFETCH(QStringList, folderFiles);
        QFETCH(QStringList, quarantinedFiles);
        QFETCH(bool, withQuarantine);
        QFETCH(int, count);
        const QString folder = m_dir->path();
        for (const QString& name : folderFiles) {
            QVERIFY(writeTestFile(folder + "/" + name));
        }
        // The quarantine folder is created only when the row asks for it, so the first row has
        // none at all.
        if (withQuarantine) {
            QVERIFY(QDir().mkpath(quarantinePath(folder)));
        }
        for (const QString& name : quarantinedFiles) {
            QVERIFY(writeTestFile(quarantinePath(folder) + "/" + name));
        }
        QCOMPARE(quarantineCountIfOnlyQuarantineLeft(folder), count);
        // The path is always the folder's absolute path plus "/defekt", however the folder was
        // given.
        QCOMPARE(quarantinePath(folder), QDir(folder).absolutePath() + "/defekt");
    }

private:
    // Held by pointer so init can create a new directory for each test and cleanup can delete it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestQuarantine)
#include "test_quarantine.moc"
