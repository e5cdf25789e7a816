/*
 * Checks the helpers that write and read values of the Linux login item's desktop entry. An Exec
 * value must carry a program path through desktopExecValue() and back through
 * desktopExecProgram(). A string value must survive desktopStringValue(), parsing of the file text
 * by desktopEntryValues(), and desktopStringFromValue(). The parser must only take keys of the
 * main group.
 */
#include "desktopentry.h"

#include <QTest>

using namespace tachyra;

// The Exec quoting of the Linux login item: a program path must come back unchanged whatever
// characters it holds, and the written value must be what desktop environments expect.
class TestDesktopEntry : public QObject
{
    Q_OBJECT

private slots:
    void execValue_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        // The expected values are C++ literals, so every backslash is doubled once more: the
        // dollar row expects the text /opt/\\$x/prog in quotes, and the backslash row expects four
        // backslashes for one. A character escaped inside the quoted Exec argument gets one
        // backslash, which the general string escaping then doubles. "%" becomes "%%" without
        // quotes, while a space or a single quote only adds quotes.
        QTest::newRow("plain") << "/usr/bin/prog"
                               << "/usr/bin/prog";
        QTest::newRow("space") << "/home/a b/prog"
                               << "\"/home/a b/prog\"";
        QTest::newRow("percent") << "/opt/50%/prog"
                                 << "/opt/50%%/prog";
        QTest::newRow("dollar") << "/opt/$x/prog"
                                << "\"/opt/\\\\$x/prog\"";
        QTest::newRow("backslash") << "/opt/a\\b"
                                   << "\"/opt/a\\\\\\\\b\"";
        QTest::newRow("double quote") << "/opt/a\"b"
                                      << "\"/opt/a\\\\\"b\"";
        QTest::newRow("single quote") << "/opt/it's/prog"
                                      << "\"/opt/it's/prog\"";
        QTest::newRow("umlaut") << "/home/jürgen/prog"
                                << "/home/jürgen/prog";
    }

    void execValue()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(desktopExecValue(program), exec);
        // The reverse direction must give back the exact path, so no escape may be lost or doubled
        // on the way back.
        QCOMPARE(desktopExecProgram(exec), program);
    }

    void execProgramIgnoresArguments_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QString>("program");
        QTest::newRow("field code") << "/usr/bin/prog %U"
                                    << "/usr/bin/prog";
        QTest::newRow("quoted with option") << "\"/a b/prog\" --hidden"
                                            << "/a b/prog";
        // Only the first word is the program; a path that appears later as an argument is not
        // taken.
        QTest::newRow("path only as argument") << "/bin/sh /usr/bin/prog"
                                               << "/bin/sh";
        QTest::newRow("empty") << ""
                               << "";
    }

    void execProgramIgnoresArguments()
    {
        QFETCH(QString, exec);
        QFETCH(QString, program);
        QCOMPARE(desktopExecProgram(exec), program);
    }

    // String values (the working directory of a portable installation) must read back as the
    // same folder, also where a reader trims or unescapes.
    void stringValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "/media/usb/Tachyra"
                               << "/media/usb/Tachyra";
        QTest::newRow("inner space kept") << "/media/a b/x"
                                          << "/media/a b/x";
        // Spaces at the ends become "\s", so a reader that trims the value still keeps them; inner
        // spaces stay as they are.
        QTest::newRow("spaces at the ends") << " /a/b  "
                                            << "\\s/a/b\\s\\s";
        QTest::newRow("only spaces") << "  "
                                     << "\\s\\s";
        // The source text is /a\s/b, and its backslash is doubled so that unescaping does not turn
        // "\s" into a space.
        QTest::newRow("backslash") << "/a\\s/b"
                                   << "/a\\\\s/b";
        QTest::newRow("line break and tab") << "/a\nb\tc\rd"
                                            << "/a\\nb\\tc\\rd";
        // Unlike Exec values, string values need no escape for quotes, percent or dollar.
        QTest::newRow("quotes and percent untouched") << "/it's \"50%\"/$x"
                                                      << "/it's \"50%\"/$x";
        QTest::newRow("umlaut") << "/home/jürgen"
                                << "/home/jürgen";
    }

    void stringValue()
    {
        QFETCH(QString, text);
        QFETCH(QString, value);
        QCOMPARE(desktopStringValue(text), value);
        // Read back as a reader does: one line of the main group, trimmed, then unescaped.
        const auto read = desktopEntryValues("[Desktop Entry]\nPath=" + value + "\n");
        QCOMPARE(desktopStringFromValue(read.value("Path")), text);
    }

    void onlyTheMainGroupCounts()
    {
        const auto values = desktopEntryValues("# comment\n"
                                               "[Desktop Entry]\n"
                                               "Name = Tachyra\n"
                                               "Exec=/usr/bin/prog\n"
                                               "#Exec=/commented/out\n"
                                               "[Desktop Action quit]\n"
                                               "Exec=/usr/bin/other\n"
                                               "Name=Quit\n");
        QCOMPARE(values.value("Name"), QString("Tachyra"));
        QCOMPARE(values.value("Exec"), QString("/usr/bin/prog"));
        // Two keys only: the commented-out Exec and both keys of the action group are skipped,
        // spaces around "=" are trimmed, and the later group's Exec does not replace the main one.
        QCOMPARE(values.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "test_desktopentry.moc"
