#include "mountpath.h"

#include <QTest>

using tachyra::remote::mountPathIn;

class TestMountPath : public QObject
{
    Q_OBJECT

private slots:
    void mountPath_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("expected"); // empty: no mount path, so nothing is opened
        QTest::newRow("device, tab, type, tab, volume")
            << "/dev/disk4s1\tApple_HFS\t/Volumes/AnyDesk\n"
            << "/Volumes/AnyDesk";
        QTest::newRow("after the partition map lines")
            << "/dev/disk4\tGUID_partition_scheme\t\n/dev/disk4s1\tApple_HFS\t/Volumes/AnyDesk\n"
            << "/Volumes/AnyDesk";
        QTest::newRow("no final line end") << "/dev/disk4s1\tApple_HFS\t/Volumes/AnyDesk"
                                           << "/Volumes/AnyDesk";
        QTest::newRow("blank in the name, padding and CR after it")
            << "/dev/disk4s1\tApple_HFS\t/Volumes/AnyDesk 2  \r\n"
            << "/Volumes/AnyDesk 2";
        QTest::newRow("first of two volumes")
            << "/dev/disk4s1\t\t/Volumes/A\n/dev/disk5s1\t\t/Volumes/B\n"
            << "/Volumes/A";
        QTest::newRow("no volume line") << "/dev/disk4\tGUID_partition_scheme\t\n"
                                        << "";
        QTest::newRow("error text") << "hdiutil: attach failed - image not recognized\n"
                                    << "";
        QTest::newRow("empty output") << ""
                                      << "";
        QTest::newRow("the bare prefix") << "/dev/disk4s1\tApple_HFS\t/Volumes/ \n"
                                         << "";
        QTest::newRow("lower case") << "/dev/disk4s1\tApple_HFS\t/volumes/AnyDesk\n"
                                    << "";
    }

    void mountPath()
    {
        QFETCH(QString, output);
        QFETCH(QString, expected);
        QCOMPARE(mountPathIn(output).value_or(QString()), expected);
        QCOMPARE(mountPathIn(output).has_value(), !expected.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMountPath)
#include "test_mountpath.moc"
