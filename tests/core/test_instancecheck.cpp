/*
 * Tests the single-instance helpers. findOtherInstance() picks another running copy from a process
 * list, predecessorPid() reads from the arguments the pid of a process to wait for, and
 * ProcessInfo::enumerateFrom() builds the process list from a proc-style directory tree. The data
 * rows use hand-built ProcessInfo values. The last two tests read a prepared temporary tree and
 * then the real one, so both list building and name matching are covered.
 */
#include "instancecheck.h"
#include "processinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tachyra;

namespace {
// Builds an entry with only the pid and the name set; the command line stays empty.
ProcessInfo process(unsigned pid, const QString& name)
{
    ProcessInfo info;
    info.setPid(pid);
    info.setName(name);
    return info;
}

void writeFile(const QString& path, const QByteArray& content)
{
    // On failure QVERIFY returns only from this helper, so the calling test records the failure
    // but carries on.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}
} // namespace

class TestInstanceCheck : public QObject
{
    Q_OBJECT

private slots:
    void findOtherInstance_data()
    {
        QTest::addColumn<QList<ProcessInfo>>("processes");
        QTest::addColumn<int>("expectedPid"); // 0: none

        // The own pid matches the 100 passed to findOtherInstance(), so that entry must be
        // skipped.
        const unsigned own = 100;
        QTest::newRow("empty list") << QList<ProcessInfo>{} << 0;
        QTest::newRow("only own process") << QList<ProcessInfo>{process(own, "tachyra")} << 0;
        // Matching ignores case, accepts the name inside a longer name or in brackets, and takes
        // the first match in list order.
        QTest::newRow("upper case counts")
            << QList<ProcessInfo>{process(own, "tachyra"), process(7, "TACHYRA")} << 7;
        QTest::newRow("substring counts") << QList<ProcessInfo>{process(8, "Tachyra2")} << 8;
        QTest::newRow("bracketed status name counts")
            << QList<ProcessInfo>{process(9, "[tachyra]")} << 9;
        QTest::newRow("first hit wins")
            << QList<ProcessInfo>{process(3, "bash"), process(4, "tachyra"), process(5, "tachyra")}
            << 4;
        QTest::newRow("unrelated names")
            << QList<ProcessInfo>{process(3, "tachy"), process(4, "ra")} << 0;
    }

    void findOtherInstance()
    {
        QFETCH(QList<ProcessInfo>, processes);
        QFETCH(int, expectedPid);
        const auto hit = ::findOtherInstance(processes, 100);
        // A missing hit becomes 0, so it can be compared with the "none" rows.
        QCOMPARE(hit ? static_cast<int>(hit->pid()) : 0, expectedPid);
    }

    void predecessorPid_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<qint64>("expected"); // 0: no wait
        QTest::newRow("no argument") << QStringList{"tachyra"} << qint64(0);
        QTest::newRow("pid") << QStringList{"tachyra", "4711"} << qint64(4711);
        QTest::newRow("word") << QStringList{"tachyra", "restart"} << qint64(0);
        // Only a positive number counts; zero, a negative value or a word gives no pid.
        QTest::newRow("zero") << QStringList{"tachyra", "0"} << qint64(0);
        QTest::newRow("negative") << QStringList{"tachyra", "-5"} << qint64(0);
        // Only the last argument is read, so the "x" before it does not stop "12" from being
        // found.
        QTest::newRow("last of several") << QStringList{"tachyra", "x", "12"} << qint64(12);
    }

    void predecessorPid()
    {
        QFETCH(QStringList, arguments);
        QFETCH(qint64, expected);
        // value_or(0) turns "no pid" into 0, the same value the rows use.
        QCOMPARE(::predecessorPid(arguments).value_or(0), expected);
    }

    // A prepared proc tree covers the three sources of a name: the exe link, the status file
    // and the program path in cmdline.
    void enumerateReadsExeStatusAndCmdline()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString proc = root.path();
        QTemporaryDir bin;
        // The exe link will point at a file with a ".bin" suffix, and the expected name is its
        // base name without that suffix.
        const QString program = bin.path() + "/tachyra.bin";
        writeFile(program, "x");

        QDir(proc).mkpath("10");
        QVERIFY(QFile::link(program, proc + "/10/exe"));
        // NUL-separated arguments need an explicit length: the 8 bytes are the leading NUL,
        // "--flag" and the closing NUL. They read back joined by a space.
        writeFile(proc + "/10/cmdline", program.toUtf8() + QByteArray("\0--flag\0", 8));

        QDir(proc).mkpath("20"); // no exe link: the status name in brackets
        // Only the first Name line counts; it is trimmed of its trailing space and shown in
        // brackets. With no cmdline file the command line is empty.
        writeFile(proc + "/20/status", "State:\tS\nName:\tTachyra \nName:\tother\n");

        QDir(proc).mkpath("30"); // no exe, no status: the program path from cmdline
        // The 17 bytes are "/usr/bin/foo" (12), a NUL, "a b" (3) and a NUL. The first element, in
        // brackets, becomes the name, and the arguments are joined with spaces without quoting "a
        // b".
        writeFile(proc + "/30/cmdline", QByteArray("/usr/bin/foo\0a b\0", 17));

        QDir(proc).mkpath("self"); // not a pid
        QDir(proc).mkpath("40");   // nothing readable

        // "self" is skipped because it is not numeric, while 40 is listed with an empty name, so
        // four entries come back in the order 10, 20, 30, 40.
        const QList<ProcessInfo> list = ProcessInfo::enumerateFrom(proc);
        QCOMPARE(list.size(), 4);
        QCOMPARE(list[0].pid(), 10u);
        QCOMPARE(list[0].name(), QString("tachyra"));
        QCOMPARE(list[0].commandLine(), program + " --flag");
        QCOMPARE(list[1].name(), QString("[Tachyra]"));
        QCOMPARE(list[1].commandLine(), QString());
        QCOMPARE(list[2].name(), QString("[/usr/bin/foo]"));
        QCOMPARE(list[2].commandLine(), QString("/usr/bin/foo a b"));
        QCOMPARE(list[3].pid(), 40u);
        QCOMPARE(list[3].name(), QString());
    }

    void enumerateRealProcSeesThisProcess()
    {
        const auto list = ProcessInfo::enumerate();
        const auto self = QCoreApplication::applicationPid();
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const ProcessInfo& p) { return p.pid() == self; });
        QVERIFY(it != list.end());
        // The entry for this process is named after the test executable, and its command line
        // contains that name.
        QCOMPARE(it->name(), QString("test_instancecheck"));
        QVERIFY(it->commandLine().contains("test_instancecheck"));
        // A list holding only the own process gives no other instance.
        QVERIFY(!::findOtherInstance(QList<ProcessInfo>{*it}, self));
    }
};

QTEST_GUILESS_MAIN(TestInstanceCheck)
#include "test_instancecheck.moc"
