/*
 * Tests the screening of DDD files before upload. firstUnprintablePosition finds the first
 * character outside the accepted set. sortFiles passes on printable names in input order and moves
 * the others into the "defekt" quarantine with info log lines. freeFileName chooses a numbered
 * name when one is taken. extDirGetDDDFiles reads the folder from the "ext/watchList" setting and
 * returns its screened .ddd files. Each test works in a PortableWorkDir with an "ext" subfolder.
 */
#include "quarantine.h"
#include "uploadcandidates.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTest>

#include "portableworkdir.h"
#include "testfiles.h"

using namespace tachyra;

namespace {

// QVERIFY in a void helper returns only from the helper: a failed write is recorded as a failure,
// but the calling test keeps running.
void write(const QString& path, const QByteArray& content)
{
    QVERIFY(writeTestFile(path, content));
}

// Reduces the results to bare file names for comparison.
QStringList names(const QList<QFileInfo>& files)
{
    QStringList out;
    for (const QFileInfo& info : files) {
        out << info.fileName();
    }
    return out;
}

} // namespace

class TestUploadCandidates : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A fresh working directory per test, so quarantine folders and settings from one test
        // never reach the next.
        m_dir = std::make_unique<PortableWorkDir>();
        QVERIFY(m_dir->isValid());
        m_folder = m_dir->filePath("ext");
        QVERIFY(QDir().mkpath(m_folder));
    }

    void cleanup() { m_dir.reset(); }

    void printable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("position");
        // -1 means every character is printable.
        QTest::newRow("plain") << "Fahrer_Mueller.ddd" << -1;
        // Space, tilde and exclamation mark are accepted, so ordinary ASCII punctuation passes.
        QTest::newRow("space tilde bang") << "A b~c!.ddd" << -1;
        // "Fahrer_M" is 8 characters, so ü sits at index 8.
        QTest::newRow("umlaut") << QString::fromUtf8("Fahrer_Müller.ddd") << 8;
        QTest::newRow("tab") << "a\tb.ddd" << 1;
        QTest::newRow("DEL") << QString("ab") + QChar(0x7f) + ".ddd" << 2;
        QTest::newRow("in the extension") << QString::fromUtf8("a.dd\u00e9") << 4;
        // Positions count UTF-16 units; the emoji is a surrogate pair, and its first unit is at 0.
        QTest::newRow("surrogate pair") << QString::fromUtf8("\U0001F600.ddd") << 0;
        // é at 1 comes before ß at 3, and only the first position is reported.
        QTest::newRow("first of two") << QString::fromUtf8("xé ß.ddd") << 1;
    }

    void printable()
    {
        QFETCH(QString, name);
        QFETCH(int, position);
        QCOMPARE(firstUnprintablePosition(name), qsizetype(position));
    }

    void rejectsMoveKeepingOrderAndLogging()
    {
        const QString umlaut = QString::fromUtf8("Fahrer_Müller.ddd");
        const QString tab = "Tab\tName.ddd";
        QList<QFileInfo> input;
        // Printable and unprintable names are mixed, in no sorted order, to show both filtering
        // and order.
        for (const QString& name :
             {QString("z.ddd"), umlaut, QString("a.ddd"), tab, QString("m n~!.ddd")}) {
            write(m_folder + "/" + name, name.toUtf8());
            input << QFileInfo(m_folder + "/" + name);
        }
        // ignoreMessage both expects the line and swallows it; it gives the quoted name, the
        // position and the offending character.
        QTest::ignoreMessage(
            QtInfoMsg,
            qPrintable(QString::fromUtf8("file:  \"Fahrer_Müller.ddd\"  does contain unprintable "
                                         "characters at:  8  ->  \"ü\"  file will be moved to "
                                         "subdirectory defekt/")));
        // The quoted name shows the tab as backslash-t, so the C++ literal needs four backslashes
        // to match one; 3 is the tab's index in "Tab\tName".
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression("^file:  \"Tab\\\\tName.ddd\".*at:  3 "));

        const auto accepted = sortFiles(input);
        // The accepted files keep their input order, z.ddd before a.ddd, with no sorting.
        QCOMPARE(names(accepted), (QStringList{"z.ddd", "a.ddd", "m n~!.ddd"}));
        QVERIFY(!QFileInfo::exists(m_folder + "/" + umlaut));
        QCOMPARE(readTestFile(m_folder + "/defekt/" + umlaut), umlaut.toUtf8());
        QCOMPARE(readTestFile(m_folder + "/defekt/" + tab), tab.toUtf8());
    }

    void twinInQuarantine_data()
    {
        QTest::addColumn<QByteArray>("twin");
        QTest::addColumn<QByteArray>("rejected");
        QTest::addColumn<QStringList>("expectedDefekt");
        QTest::addColumn<QString>("expectedLog");
        const QString name = QString::fromUtf8("Jörg.ddd");
        QTest::newRow("identical twin: rejected copy is deleted")
            << QByteArray("same bytes") << QByteArray("same bytes") << QStringList{name}
            << "File already exists at destination. File in Archiv/ will be deleted.";
        QTest::newRow("different twin: kept under a numbered name")
            << QByteArray("old download") << QByteArray("new download")
            << QStringList{name, QString::fromUtf8("Jörg_1.ddd")}
            << "File with different content already exists at destination, moved to ";
        QTest::newRow("same size, other bytes")
            << QByteArray("aaaa") << QByteArray("aaab")
            << QStringList{name, QString::fromUtf8("Jörg_1.ddd")}
            << "File with different content already exists at destination, moved to ";
    }

    void twinInQuarantine()
    {
        QFETCH(QByteArray, twin);
        QFETCH(QByteArray, rejected);
        QFETCH(QStringList, expectedDefekt);
        QFETCH(QString, expectedLog);
        const QString name = QString::fromUtf8("Jörg.ddd");
        QVERIFY(QDir().mkpath(m_folder + "/defekt"));
        write(m_folder + "/defekt/" + name, twin);
        write(m_folder + "/" + name, rejected);

        // Three lines are expected: the screening notice, a rename error because the name is taken
        // in defekt, then the line saying how the twin was handled.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^file: "));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^error while renaming: "));
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression("^" + QRegularExpression::escape(expectedLog)));
        // The rejected file never appears among the accepted ones, whatever happens to it.
        QVERIFY(sortFiles({QFileInfo(m_folder + "/" + name)}).isEmpty());

        QVERIFY(!QFileInfo::exists(m_folder + "/" + name));
        QCOMPARE(QDir(m_folder + "/defekt").entryList(QDir::Files, QDir::Name), expectedDefekt);
        // The copy that was already in quarantine is never touched.
        QCOMPARE(readTestFile(m_folder + "/defekt/" + name), twin);
        if (expectedDefekt.size() == 2) {
            QCOMPARE(readTestFile(m_folder + "/defekt/" + expectedDefekt.last()), rejected);
        }
    }

    void freeName_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList{} << "a.ddd"
                              << "a.ddd";
        QTest::newRow("taken") << QStringList{"a.ddd"} << "a.ddd"
                               << "a_1.ddd";
        QTest::newRow("first two taken") << QStringList{"a.ddd", "a_1.ddd"} << "a.ddd"
                                         << "a_2.ddd";
        // The counter goes before the last extension only: x.y.ddd becomes x.y_1.ddd.
        QTest::newRow("counter before last extension") << QStringList{"x.y.ddd"} << "x.y.ddd"
                                                       << "x.y_1.ddd";
        QTest::newRow("no extension") << QStringList{"noext"} << "noext"
                                      << "noext_1";
        // A leading-dot name is treated as having no extension, so the counter is appended at the
        // end.
        QTest::newRow("hidden file") << QStringList{".ddd"} << ".ddd"
                                     << ".ddd_1";
    }

    void freeName()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        for (const QString& file : existing) {
            write(m_folder + "/" + file, "x");
        }
        QCOMPARE(freeFileName(m_folder, name), expected);
    }

    void quarantineThatCannotBeCreatedLeavesFileInPlace()
    {
        const QString name = QString::fromUtf8("ä.ddd");
        // A plain file named defekt blocks the quarantine folder, so the move fails and the file
        // stays, yet it is still not accepted.
        write(m_folder + "/defekt", "a file where the folder should be");
        write(m_folder + "/" + name, "data");
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^file: "));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^error while renaming: "));
        QVERIFY(sortFiles({QFileInfo(m_folder + "/" + name)}).isEmpty());
        QCOMPARE(readTestFile(m_folder + "/" + name), QByteArray("data"));
    }

    void externalFolder_data()
    {
        QTest::addColumn<QString>("setting"); // "@" stands for the prepared folder
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("unset") << QString() << QStringList{"a.ddd"} << QStringList{}
                               << QStringList{};
        QTest::newRow("missing folder")
            << "@/nothere" << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("empty folder") << "@" << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("only defekt")
            << "@" << QStringList{} << QStringList{"defekt"} << QStringList{};
        // The extension matches regardless of case; the directory x.ddd, the hidden .h.ddd and
        // A.txt are left out, and the rest is sorted ignoring case.
        QTest::newRow("extension case, files only, sorted ignoring case")
            << "@" << QStringList{"b.ddd", "A.Ddd", "c.DDD", "A.txt", ".h.ddd"}
            << QStringList{"x.ddd"} << QStringList{"A.Ddd", "b.ddd", "c.DDD"};
        // ö.ddd is screened out here just as in sortFiles, leaving only ok.ddd.
        QTest::newRow("screened") << "@" << QStringList{"ok.ddd", QString::fromUtf8("ö.ddd")}
                                  << QStringList{} << QStringList{"ok.ddd"};
    }

    void externalFolder()
    {
        QFETCH(QString, setting);
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, expected);
        for (const QString& file : files) {
            write(m_folder + "/" + file, "x");
        }
        for (const QString& folder : folders) {
            QVERIFY(QDir(m_folder).mkdir(folder));
        }
        {
            QSettings settings;
            // Replacing in a copy keeps setting unchanged for the isEmpty check below.
            settings.setValue("ext/watchList", QString(setting).replace("@", m_folder));
        }
        // The unset row lays its file into the working directory to show it is not picked up.
        if (setting.isEmpty()) {
            write("a.ddd", "x");
        }
        QCOMPARE(names(extDirGetDDDFiles()), expected);
    }

private:
    // Held by pointer so init creates a new working directory per test and cleanup removes it.
    std::unique_ptr<PortableWorkDir> m_dir;
    QString m_folder;
};

QTEST_GUILESS_MAIN(TestUploadCandidates)
#include "test_uploadcandidates.moc"
