// ddd2json as a process, on the files the simulator writes with --offline.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

QString verdict(const QByteArray& json, int generation = 1)
{
    for (const QJsonValue& block : QJsonDocument::fromJson(json).object()["Blocks"].toArray()) {
        if (block["Type"].toString() == "Verification" &&
            block["Generation"].toInt(1) == generation)
            return block["CertificateChain"].toString();
    }
    return {};
}

} // namespace

class TestDdd2Json final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const Run sim =
            run(TACHOCARD_SIM_PATH, {"--synthetic", "--offline", "--write-ddd", path("card.ddd"),
                                     "--write-root", path("root.bin")});
        QVERIFY2(sim.exitCode == 0, sim.err.constData());
        const Run sim2 =
            run(TACHOCARD_SIM_PATH, {"--synthetic", "--gen2", "--curve", "nistP384", "--offline",
                                     "--write-ddd", path("card2.ddd"), "--write-root",
                                     path("root2.bin"), "--write-root-g2", path("root2-g2.cvc")});
        QVERIFY2(sim2.exitCode == 0, sim2.err.constData());
        QFile empty(path("empty.ddd"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        QFile shortRoot(path("short-root.bin"));
        QVERIFY(shortRoot.open(QIODevice::WriteOnly) && shortRoot.write(QByteArray(143, 1)) == 143);
    }

    void exitStatus_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stdinFile");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("chain"); // of the JSON on standard output; empty: no JSON

        QTest::newRow("--help") << QStringList{"--help"} << "" << 0 << "";
        QTest::newRow("test root trusted")
            << QStringList{"--root", "@root.bin", "@card.ddd"} << "" << 0 << "valid";
        QTest::newRow("pretty, standard input")
            << QStringList{"--pretty", "--root", "@root.bin", "-"} << "card.ddd" << 0 << "valid";
        QTest::newRow("only the European root") << QStringList{"@card.ddd"} << "" << 0 << "invalid";
        QTest::newRow("empty file") << QStringList{"@empty.ddd"} << "" << 1 << "";
        QTest::newRow("no such file") << QStringList{"@missing.ddd"} << "" << 1 << "";
        QTest::newRow("empty standard input") << QStringList{"-"} << "empty.ddd" << 1 << "";
        QTest::newRow("no file") << QStringList{} << "" << 2 << "";
        QTest::newRow("two files") << QStringList{"@card.ddd", "@card.ddd"} << "" << 2 << "";
        QTest::newRow("unknown option") << QStringList{"--fast", "@card.ddd"} << "" << 2 << "";
        QTest::newRow("--root without a file")
            << QStringList{"@card.ddd", "--root"} << "" << 2 << "";
        QTest::newRow("root key of 143 bytes")
            << QStringList{"--root", "@short-root.bin", "@card.ddd"} << "" << 2 << "";
        QTest::newRow("root key file missing")
            << QStringList{"--root", "@nothing.bin", "@card.ddd"} << "" << 2 << "";
    }

    void secondGeneration_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("chain");
        QTest::addColumn<QString>("chainG2");
        QTest::newRow("both test roots")
            << QStringList{"--root", "@root2.bin", "--root", "@root2-g2.cvc", "@card2.ddd"} << 0
            << "valid"
            << "valid";
        QTest::newRow("G2 root not given")
            << QStringList{"--root", "@root2.bin", "@card2.ddd"} << 0 << "valid"
            << "invalid";
        QTest::newRow("only the G2 root")
            << QStringList{"--root", "@root2-g2.cvc", "@card2.ddd"} << 0 << "invalid"
            << "valid";
        QTest::newRow("a first-generation file has no G2 verdict")
            << QStringList{"--root", "@root.bin", "--root", "@root2-g2.cvc", "@card.ddd"} << 0
            << "valid"
            << "";
        QTest::newRow("a card file is no root")
            << QStringList{"--root", "@card2.ddd", "@card2.ddd"} << 2 << ""
            << "";
    }
    void secondGeneration()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, chain);
        QFETCH(QString, chainG2);
        for (QString& argument : arguments) {
            if (argument.startsWith('@'))
                argument = path(argument.mid(1));
        }
        const Run result = run(DDD2JSON_PATH, arguments);
        QVERIFY2(result.exitCode == exitCode, result.err.constData());
        QCOMPARE(verdict(result.out, 1), chain);
        QCOMPARE(verdict(result.out, 2), chainG2);
        if (exitCode == 2)
            QVERIFY2(result.err.contains("neither a first-generation root key"),
                     result.err.constData());
    }

    void exitStatus()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, stdinFile);
        QFETCH(int, exitCode);
        QFETCH(QString, chain);
        for (QString& argument : arguments) {
            if (argument.startsWith('@'))
                argument = path(argument.mid(1));
        }
        QByteArray input;
        if (!stdinFile.isEmpty()) {
            QFile file(path(stdinFile));
            QVERIFY(file.open(QIODevice::ReadOnly));
            input = file.readAll();
        }
        const Run result = run(DDD2JSON_PATH, arguments, input);
        QVERIFY2(result.exitCode == exitCode, result.err.constData());
        if (!chain.isEmpty()) {
            QCOMPARE(verdict(result.out), chain);
            QVERIFY(result.err.isEmpty());
        } else if (exitCode == 0) {
            QVERIFY(result.out.contains("usage: ddd2json"));
        } else {
            QVERIFY(result.out.isEmpty());
            QVERIFY(result.err.startsWith("ddd2json: "));
        }
        if (arguments.contains("--pretty"))
            QVERIFY(result.out.count('\n') > 100);
    }
};

QTEST_GUILESS_MAIN(TestDdd2Json)
#include "test_ddd2json.moc"
