// When is "defekt" all that is left of a folder, and how many files wait there.
#include "defektfolder.h"
#include "uploadfixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace tachyra;

class TestDefektFolder : public QObject
{
    Q_OBJECT

private slots:
    void defektCountIfOnlyDefektLeft_data()
    {
        QTest::addColumn<QStringList>("folderFiles");
        QTest::addColumn<QStringList>("defektFiles");
        QTest::addColumn<bool>("withDefekt");
        QTest::addColumn<int>("count");
        QTest::newRow("no defekt folder") << QStringList{} << QStringList{} << false << 0;
        QTest::newRow("empty defekt") << QStringList{} << QStringList{} << true << 0;
        QTest::newRow("one file waits") << QStringList{} << QStringList{"Mü.ddd"} << true << 1;
        QTest::newRow("two files wait")
            << QStringList{} << QStringList{"Mü.ddd", "Jö.ddd"} << true << 2;
        QTest::newRow("something else still in the folder")
            << QStringList{"rest.ddd"} << QStringList{"Mü.ddd"} << true << 0;
        // Default listings leave hidden entries out, on both levels.
        QTest::newRow("hidden files do not count")
            << QStringList{".hidden"} << QStringList{"Mü.ddd", ".x"} << true << 1;
    }
    void defektCountIfOnlyDefektLeft()
    {
        QFETCH(QStringList, folderFiles);
        QFETCH(QStringList, defektFiles);
        QFETCH(bool, withDefekt);
        QFETCH(int, count);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const QString& name : folderFiles) {
            writeFile(dir.path(), name, "x");
        }
        if (withDefekt) {
            QVERIFY(QDir(dir.path()).mkdir("defekt"));
        }
        for (const QString& name : defektFiles) {
            writeFile(dir.path() + "/defekt", name, "x");
        }
        QCOMPARE(::defektCountIfOnlyDefektLeft(dir.path()), count);
        QCOMPARE(defektPath(dir.path()), QDir(dir.path()).absolutePath() + "/defekt");
    }
};

QTEST_GUILESS_MAIN(TestDefektFolder)
#include "test_defektfolder.moc"
