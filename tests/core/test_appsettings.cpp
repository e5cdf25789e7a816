#include "appsettings.h"
#include "processrunner.h"
#include "restart.h"
#include "storage.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTest>

#include "logcapture.h"
#include "portableworkdir.h"
#include <QTimer>

#include "programidentity.h"

using namespace tachyra;

namespace {

QStringList& g_log = logLines();

QString settingsText()
{
    QFile file(QSettings().fileName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The settings the dialog edits, in portable mode in a fresh working directory per test.
class TestAppSettings : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PortableWorkDir> m_dir;

private slots:
    void initTestCase()
    {
        useProgramIdentity();
        qSetMessagePattern("%{message}");
    }

    void init()
    {
        m_dir = std::make_unique<PortableWorkDir>();
        QVERIFY(m_dir->isValid());
        g_log.clear();
        qInstallMessageHandler(collectLogMessage);
    }

    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        ProcessRunner::setReplacement({});
        m_dir.reset();
    }

    void storedIntervalSelectsItsChoice_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("index");
        QTest::newRow("none") << QVariant() << 0;
        QTest::newRow("25") << QVariant(25) << 4;
        QTest::newRow("60") << QVariant(60) << 11;
        QTest::newRow("not offered") << QVariant(7) << 0;
        QTest::newRow("text with space") << QVariant("25 ") << 0;
        QTest::newRow("garbage") << QVariant("abc") << 0;
    }

    void storedIntervalSelectsItsChoice()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, index);
        if (stored.isValid()) {
            QSettings().setValue("bg/interval", stored);
        }
        QCOMPARE(storedIntervalIndex(), index);
    }

    void intervalFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("minutes");
        QTest::newRow("choice") << "35" << 35;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("not a number") << "fünf" << 0;
        QTest::newRow("beyond 32 bit") << "2147483648" << 0;
        QTest::newRow("hex is not decimal") << "0x10" << 0;
    }

    void intervalFromText()
    {
        QFETCH(QString, text);
        QFETCH(int, minutes);
        QCOMPARE(::intervalFromText(text), minutes);
    }

    void backgroundIntervalFallsBackToFiveMinutes_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("warned");
        QTest::newRow("stored") << QVariant(25) << 25 << false;
        QTest::newRow("missing") << QVariant() << 5 << true;
        QTest::newRow("zero") << QVariant(0) << 5 << true;
        QTest::newRow("negative") << QVariant(-10) << 5 << true;
        QTest::newRow("text") << QVariant("soon") << 5 << true;
        QTest::newRow("overflows the timer") << QVariant(40000) << 5 << true;
    }

    void backgroundIntervalFallsBackToFiveMinutes()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, minutes);
        QFETCH(bool, warned);
        if (stored.isValid()) {
            QSettings().setValue("bg/interval", stored);
        }
        QCOMPARE(backgroundIntervalMinutes(), minutes);
        QCOMPARE(!g_log.filter("is unusable").isEmpty(), warned);
    }

    void savesEveryKeyWithItsType()
    {
        saveUploadSettings({"ftp.example", "driver", "geheim;pass", true});
        bool runChanged = true;
        QVERIFY(saveBackgroundSettings({true, false, 25}, &runChanged));
        QVERIFY(!runChanged);
        saveExtDirSettings({true, "/data/ext dir"});

        QSettings settings;
        QCOMPARE(settings.value("upload/addr").toString(), QString("ftp.example"));
        QCOMPARE(settings.value("upload/user").toString(), QString("driver"));
        QCOMPARE(settings.value("upload/pass").toString(), QString("geheim;pass"));
        QCOMPARE(settings.value("ext/watchList").toString(), QString("/data/ext dir"));
        const QStringList lines = settingsText().split('\n');
        for (const char* line : {"uploadOnStart=true", "autoStart=true", "run=false", "interval=25",
                                 "autoUpload=true"}) {
            QVERIFY2(lines.contains(line), line);
        }
        QCOMPARE(loadBackgroundSettings().interval, 25);
        QCOMPARE(loadUploadSettings().pass, QString("geheim;pass"));
        QCOMPARE(loadExtDirSettings().watchList, QString("/data/ext dir"));
    }

    void passwordIsNeverLogged()
    {
        saveUploadSettings({"ftp.example", "driver", "s3cr3t", false});
        QVERIFY(g_log.contains("Upload password: <redacted>"));
        QVERIFY(g_log.contains("Upload addr: \"ftp.example\""));
        QVERIFY(g_log.contains("Upload on start: false"));
        for (const QString& line : std::as_const(g_log)) {
            QVERIFY2(!line.contains("s3cr3t"), qPrintable(line));
        }
    }

    void backgroundChangeIsReported()
    {
        const auto changes = [](const BackgroundSettings& values) {
            bool runChanged = false;
            return saveBackgroundSettings(values, &runChanged) && runChanged;
        };
        QVERIFY(!changes({false, false, 5})); // absent counts as false
        QVERIFY(changes({false, true, 5}));
        QVERIFY(!changes({true, true, 10}));
        QVERIFY(changes({true, false, 10}));
    }

    void settingsFileIsPrivateAfterEverySave()
    {
        saveUploadSettings({"ftp.example", "driver", "secret", false});
        const QString file = QSettings().fileName();
        const auto userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QCOMPARE(QFile::permissions(file) & QFileDevice::Permissions(0x7077), userOnly);
        QCOMPARE(QFile::permissions(QFileInfo(file).absolutePath()) &
                     QFileDevice::Permissions(0x7077),
                 userOnly | QFileDevice::ExeOwner);

        // A later plain write elsewhere in the program keeps the restriction.
        QSettings().setValue("bg/uploadedHashes", QVariantMap{{"ab", true}});
        QCOMPARE(QFile::permissions(file) & QFileDevice::Permissions(0x7077), userOnly);

        QFile::setPermissions(file, userOnly | QFileDevice::ReadOther | QFileDevice::ReadGroup);
        saveExtDirSettings({false, ""});
        QCOMPARE(QFile::permissions(file) & QFileDevice::Permissions(0x7077), userOnly);
    }

    void unwritableSettingsAreReported()
    {
        // A file where the settings folder belongs: not even root can write the settings then.
        QFile blocker(ensureConfigDirExists() + "/TVX");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        bool runChanged = true;
        QVERIFY(!saveUploadSettings({"ftp.example", "driver", "secret", false}));
        QVERIFY(!saveBackgroundSettings({false, true, 5}, &runChanged));
        QVERIFY(!runChanged); // nothing stored, so no restart
        QVERIFY(!saveExtDirSettings({true, "/data/ext"}));
        QVERIFY(!g_log.filter("Failed to write settings file").isEmpty());
        QVERIFY(!g_log.contains("Upload settings saved"));
    }

    void watchDirectoryRule_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("refused");
        QTest::newRow("first choice") << ""
                                      << "/data/ext" << false;
        QTest::newRow("same") << "/data/ext"
                              << "/data/ext" << true;
        QTest::newRow("parent") << "/data/ext"
                                << "/data" << true;
        QTest::newRow("sub-folder") << "/data/ext"
                                    << "/data/ext/2024" << false;
        QTest::newRow("sibling") << "/data/ext"
                                 << "/data/other" << false;
        QTest::newRow("case differs") << "/data/Ext"
                                      << "/data/ext" << false;
    }

    void watchDirectoryRule()
    {
        QFETCH(QString, current);
        QFETCH(QString, chosen);
        QFETCH(bool, refused);
        QCOMPARE(watchDirectoryContains(current, chosen), refused);
    }

    void restartArgumentsEndWithOwnPid_data()
    {
        QTest::addColumn<QStringList>("commandLine");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("program only") << QStringList{"/usr/bin/prog"} << QStringList{"4711"};
        QTest::newRow("with arguments")
            << QStringList{"/usr/bin/prog", "-x", "123"} << QStringList{"-x", "123", "4711"};
    }

    void restartArgumentsEndWithOwnPid()
    {
        QFETCH(QStringList, commandLine);
        QFETCH(QStringList, expected);
        QCOMPARE(restartArguments(commandLine, 4711), expected);
    }

    void restartStartsNewInstanceThenQuits_data()
    {
        QTest::addColumn<bool>("starts");
        // A real exit ends every later event loop of the test, so it comes last.
        QTest::newRow("start failed") << false;
        QTest::newRow("started") << true;
    }

    void restartStartsNewInstanceThenQuits()
    {
        QFETCH(bool, starts);
        QString program;
        QStringList arguments;
        ProcessRunner::setReplacement([&](const ProcessRunner::Request& request) {
            program = request.program;
            arguments = request.arguments;
            return ProcessRunner::detachedStartOutcome(starts);
        });
        scheduleRestart();
        QVERIFY(program.isEmpty()); // deferred to the event loop

        QEventLoop loop;
        QTimer::singleShot(500, &loop, [&loop] { loop.exit(1); });
        const bool quit = loop.exec() == 0;

        QCOMPARE(program, QCoreApplication::arguments().first());
        QCOMPARE(arguments.last(), QString::number(QCoreApplication::applicationPid()));
        QCOMPARE(arguments.size(), QCoreApplication::arguments().size());
        QCOMPARE(quit, starts); // a failed start keeps this instance running
    }
};

QTEST_GUILESS_MAIN(TestAppSettings)
#include "test_appsettings.moc"
