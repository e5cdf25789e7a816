// The card layers against the real PC/SC service: pcscd's virtual reader with tachocard-sim
// playing the driver card.

#include "cardchecks.h"
#include "imagecompare.h"
#include "simfixture.h"

#include <ddd/document.h>
#include <pcsc-cpp/pcsc-cpp.h>
#include <tvxcard/tvxcard.h>

#include <QFile>
#include <QtTest>

#include <chrono>
#include <memory>
#include <optional>

using Bytes = std::vector<unsigned char>;
using SimFixture::SimulatedCard;

namespace {

// A card connection does not keep its PC/SC context, and pcsc-lite invalidates the card handle
// when the context is released: the context lives here, beside the card and longer than it.
struct Connection
{
    std::unique_ptr<tvxcard::DriverCard> card;
};

// Connects and recognises the card as the card watcher does; throws like DriverCard. Like the
// watcher, it keeps no reader snapshot: the connection alone must keep its context alive.
Connection connectTo(const QString& readerName)
{
    for (const pcsc_cpp::Reader& reader : pcsc_cpp::listReaders()) {
        if (QString::fromStdString(reader.name) != readerName)
            continue;
        return Connection{std::make_unique<tvxcard::DriverCard>(
            std::make_unique<pcsc_cpp::SmartCard>(reader.ctx, reader.name, reader.cardAtr))};
    }
    throw std::runtime_error("reader not listed: " + readerName.toStdString());
}

bool writeBytes(const QString& path, const Bytes& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) ==
               qint64(bytes.size());
}

Bytes readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    return Bytes(data.begin(), data.end());
}

struct Download
{
    Bytes ddd;
    int progressCalls = 0;
    QString error;
};

// Inserts the card, recognises it and downloads it, as the program's window does.
Download download(SimulatedCard& sim)
{
    Download result;
    try {
        const Connection connection = connectTo(sim.readerName());
        // The watcher goes on polling with fresh contexts while the window reads the card.
        for (int poll = 0; poll < 3; ++poll)
            pcsc_cpp::listReaders();
        connection.card->downloadDriverID();
        result.ddd = connection.card->downloadESMData([&result] { ++result.progressCalls; });
    } catch (const std::exception& error) {
        result.error = QString::fromStdString(error.what());
    }
    return result;
}

struct Step
{
    unsigned fileId;
    bool isSigned;
};
const std::vector<Step> programOrder = {
    {0x0002, false}, {0x0005, false}, {0x0501, true}, {0xC100, false}, {0xC108, false},
    {0x0520, true},  {0x0521, true},  {0x0502, true}, {0x0503, true},  {0x0504, true},
    {0x0505, true},  {0x0506, true},  {0x0507, true}, {0x0508, true},  {0x0522, true}};

} // namespace

class TestCardE2E final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void serviceScriptNeverOwnsAForeignDaemon();
    void readerFollowsTheCard();
    void dddCardComesBackUnchanged_data();
    void dddCardComesBackUnchanged();
    void fileWithoutApplicationIdentificationSignaturePlays();
    void syntheticCardSignaturesVerify();
    void lastDownloadTimeIsStoredOnCard();
    void failedDownloadsGiveNoData_data();
    void failedDownloadsGiveNoData();
    void cardWithoutTachographApplicationIsRefused();
    void secondGenerationCardComesAsItIs_data();
    void secondGenerationCardComesAsItIs();
    void secondGenerationLargestEfs();
    void secondGenerationFailureGivesNoData_data();
    void secondGenerationFailureGivesNoData();
    void secondGenerationStampsBothApplications();
    void firstGenerationFileUnchanged();

private:
    // A DDD file of a synthetic card as this program downloads it, made once.
    Bytes programDdd();
    std::optional<Bytes> m_programDdd;
};

void TestCardE2E::initTestCase()
{
    QString error;
    QVERIFY2(SimFixture::ensurePcscd(&error), qPrintable(error));
}

Bytes TestCardE2E::programDdd()
{
    if (!m_programDdd) {
        SimulatedCard sim({"--synthetic", "--days", "35"});
        QString error;
        if (!sim.start(&error)) {
            qWarning("simulator did not start: %s", qPrintable(error));
            return {};
        }
        const Download result = download(sim);
        if (!result.error.isEmpty())
            qWarning("download of the synthetic card failed: %s", qPrintable(result.error));
        m_programDdd = result.ddd;
    }
    return *m_programDdd;
}

void TestCardE2E::serviceScriptNeverOwnsAForeignDaemon()
{
    auto runScript = [](const QString& command, const QString& pidFile) {
        QProcess script;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!pidFile.isEmpty())
            environment.insert("PCSCD_PIDFILE", pidFile);
        script.setProcessEnvironment(environment);
        script.start("bash", {PCSCD_SERVICE_SCRIPT, command});
        return script.waitForFinished(30000) && script.exitStatus() == QProcess::NormalExit
                   ? script.exitCode()
                   : -1;
    };
    auto daemons = [] {
        QProcess pgrep;
        pgrep.start("pgrep", {"-x", "pcscd"});
        pgrep.waitForFinished(5000);
        return pgrep.readAllStandardOutput().trimmed();
    };
    const QByteArray before = daemons();
    QCOMPARE(before.split('\n').size(), 1);

    // A second start (the suite's, a fixture's, the demo's) neither fails nor starts another.
    QCOMPARE(runScript("start", {}), 0);
    QCOMPARE(runScript("start", {}), 0);
    // With a pid file of its own the script sees a daemon it did not start: it uses it, and its
    // stop leaves it running.
    QTemporaryDir dir;
    const QString foreignPidFile = dir.filePath("other.pid");
    QCOMPARE(runScript("start", foreignPidFile), 0);
    QVERIFY(!QFile::exists(foreignPidFile));
    QCOMPARE(runScript("stop", foreignPidFile), 0);
    QCOMPARE(daemons(), before);
    QCOMPARE(SimFixture::isCardPresent(SimFixture::readerNameForPort(SimFixture::simulatorPort())),
             std::optional<bool>(false));
}

void TestCardE2E::readerFollowsTheCard()
{
    SimulatedCard sim({"--synthetic"});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    bool seen = false;
    for (const pcsc_cpp::Reader& reader : pcsc_cpp::listReaders()) {
        if (QString::fromStdString(reader.name) != sim.readerName())
            continue;
        seen = true;
        QVERIFY(reader.status.test(pcsc_cpp::Reader::Status::PRESENT));
        QCOMPARE(pcsc_cpp::bytes2hexstr(reader.cardAtr).substr(0, 6), std::string("3b8801"));
    }
    QVERIFY(seen);
    QVERIFY(sim.stop());
    QCOMPARE(SimFixture::isCardPresent(sim.readerName()), std::optional<bool>(false));
}

void TestCardE2E::dddCardComesBackUnchanged_data()
{
    QTest::addColumn<QStringList>("extraArguments");
    QTest::addColumn<QString>("writer");
    QTest::newRow("written by this program") << QStringList{} << "this";
    QTest::newRow("T=0 card, data through GET RESPONSE")
        << QStringList{"--t0", "--trace"} << "this";
    QTest::newRow("card answering slowly") << QStringList{"--apdu-delay-ms", "3"} << "this";
    QTest::newRow("written by another tool") << QStringList{} << "other";
    QTest::newRow("written by another tool, T=0") << QStringList{"--t0", "--trace"} << "other";
}

void TestCardE2E::dddCardComesBackUnchanged()
{
    QFETCH(QStringList, extraArguments);
    QFETCH(QString, writer);
    const Bytes source = programDdd();
    QVERIFY(!source.empty());
    std::vector<CardChecks::Record> records = CardChecks::parseRecords(source);
    QCOMPARE(records.size(), std::size_t(26));
    if (writer == "other") {
        // Another program's order: EF Card_Download first, the certificates before EF
        // Application_Identification, Events_Data before Driving_Licence_Info, the rest backwards.
        const std::vector<CardChecks::Record> ours = records;
        records.clear();
        records.push_back({0x050E, 0x00, {0x65, 0x4f, 0x2a, 0x10}});
        for (const unsigned id :
             {0x0002u, 0x0005u, 0xC108u, 0xC100u, 0x0501u, 0x0520u, 0x0502u, 0x0521u, 0x0522u,
              0x0508u, 0x0507u, 0x0506u, 0x0505u, 0x0504u, 0x0503u}) {
            for (const CardChecks::Record& record : ours) {
                if (record.fileId == id)
                    records.push_back(record);
            }
        }
        QCOMPARE(records.size(), std::size_t(27));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("source.ddd");
    QVERIFY(writeBytes(path, CardChecks::serializeRecords(records)));

    SimulatedCard sim(QStringList{"--ddd", path} + extraArguments);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const Download result = download(sim);
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    // The program's order and set of records, each EF's content and signature as in the source.
    QCOMPARE(result.ddd.size(), source.size());
    QCOMPARE(CardChecks::parseRecords(result.ddd), CardChecks::parseRecords(source));
    // The records name the first difference; the bytes leave none unseen.
    QVERIFY(result.ddd == source);
    QCOMPARE(result.progressCalls, tvxcard::DriverCard::DOWNLOAD_STEPS);
    if (extraArguments.contains("--t0"))
        QVERIFY(sim.log().contains("\n< 61"));
}

// A file written before EF Application_Identification was signed (25 records) still plays: the
// download holds its records and, after EF Application_Identification, a signature of it.
void TestCardE2E::fileWithoutApplicationIdentificationSignaturePlays()
{
    const Bytes source = programDdd();
    QVERIFY(!source.empty());
    std::vector<CardChecks::Record> records = CardChecks::parseRecords(source);
    QCOMPARE(records[3].fileId, 0x0501u);
    QCOMPARE(records[3].kind, 0x01);
    records.erase(records.begin() + 3);
    QTemporaryDir dir;
    const QString path = dir.filePath("earlier.ddd");
    QVERIFY(writeBytes(path, CardChecks::serializeRecords(records)));

    SimulatedCard sim({"--ddd", path});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const Download result = download(sim);
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    std::vector<CardChecks::Record> downloaded = CardChecks::parseRecords(result.ddd);
    QCOMPARE(downloaded.size(), std::size_t(26));
    QCOMPARE(downloaded[3].fileId, 0x0501u);
    QCOMPARE(downloaded[3].kind, 0x01);
    QCOMPARE(downloaded[3].value.size(), std::size_t(128));
    downloaded.erase(downloaded.begin() + 3);
    QCOMPARE(downloaded, records);
}

void TestCardE2E::syntheticCardSignaturesVerify()
{
    QTemporaryDir dir;
    const QString rootPath = dir.filePath("root.bin");
    SimulatedCard sim({"--synthetic", "--surname", "M\u00fcller", "--first-names", "Anna  Lena",
                       "--card-number", "D123456789012 01", "--days", "60", "--write-root",
                       rootPath});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    const Connection connection = connectTo(sim.readerName());
    tvxcard::DriverCard& card = *connection.card;
    const tvxcard::DriverID id = card.downloadDriverID();
    QCOMPARE(id.getSurnames(), std::string("M\xfcller")); // ISO 8859-1 on the card
    QCOMPARE(id.getPrenames(), std::string("Anna Lena"));
    QCOMPARE(id.getFilteredCardNum(), std::string("D12345678901201"));
    int progressCalls = 0;
    const Bytes ddd = card.downloadESMData([&progressCalls] { ++progressCalls; });
    QCOMPARE(progressCalls, tvxcard::DriverCard::DOWNLOAD_STEPS);

    // The lengths of a card with 12 events and 24 faults per type, 13776 bytes of activity,
    // 200 vehicles and 112 places.
    QCOMPARE(ddd.size(), std::size_t(26493));
    const std::vector<CardChecks::Record> records = CardChecks::parseRecords(ddd);
    QCOMPARE(records.size(), std::size_t(26));
    std::size_t index = 0;
    for (const Step& step : programOrder) {
        QCOMPARE(records[index].fileId, step.fileId);
        QCOMPARE(records[index].kind, 0x00);
        if (step.isSigned) {
            QCOMPARE(records[index + 1].fileId, step.fileId);
            QCOMPARE(records[index + 1].kind, 0x01);
            QCOMPARE(records[index + 1].value.size(), std::size_t(128));
        }
        index += step.isSigned ? 2 : 1;
    }

    const CardChecks::PublicKey root = CardChecks::keyFromRecord(readBytes(rootPath));
    QCOMPARE(records[5].fileId, 0xC108u);
    const auto memberState = CardChecks::openCertificate(records[5].value, root);
    QVERIFY(memberState);
    const auto cardKey = CardChecks::openCertificate(records[4].value, *memberState); // C1 00
    QVERIFY(cardKey);
    for (std::size_t i = 1; i < records.size(); ++i) {
        if (records[i].kind != 0x01)
            continue;
        QVERIFY2(CardChecks::verifySignature(*cardKey, records[i - 1].value, records[i].value),
                 qPrintable(QString::number(records[i].fileId, 16)));
    }
}

void TestCardE2E::lastDownloadTimeIsStoredOnCard()
{
    QTemporaryDir dir;
    const QString imagePath = dir.filePath("image.ddd");
    SimulatedCard sim({"--synthetic", "--write-ddd", imagePath});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));

    const Connection connection = connectTo(sim.readerName());
    tvxcard::DriverCard& card = *connection.card;
    // The clock the card layer reads; time() reads a coarser one that can lag a second behind.
    auto nowSeconds = [] {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    };
    const std::uint32_t before = nowSeconds();
    card.updateLastDownloadTime();
    const std::uint32_t after = nowSeconds();

    Bytes stored;
    {
        auto guard = card.smartCard().beginTransaction();
        pcsc_cpp_tvx::fs::selectEFUnderDF(card.smartCard(), tvxcard::ef::Card_Download, guard);
        stored = pcsc_cpp_tvx::fs::readEFBinary(card.smartCard(), guard, 4);
    }
    QCOMPARE(stored.size(), std::size_t(4));
    const std::uint32_t stamp = std::uint32_t(stored[0]) << 24 | std::uint32_t(stored[1]) << 16 |
                                std::uint32_t(stored[2]) << 8 | stored[3];
    QVERIFY2(stamp >= before && stamp <= after,
             qPrintable(QStringLiteral("%1 not in [%2, %3]").arg(stamp).arg(before).arg(after)));

    // The card keeps it: the image the simulator leaves behind holds the same value.
    QVERIFY(sim.stop());
    const std::vector<CardChecks::Record> image = CardChecks::parseRecords(readBytes(imagePath));
    const auto cardDownload = std::find_if(image.begin(), image.end(), [](const auto& r) {
        return r.fileId == 0x050E && r.kind == 0x00;
    });
    QVERIFY(cardDownload != image.end());
    QVERIFY(cardDownload->value == stored);
}

void TestCardE2E::failedDownloadsGiveNoData_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expectedError");
    // The constructor and downloadDriverID use 5 APDUs, so the card leaves during the signed EFs.
    QTest::newRow("card pulled mid-download") << QStringList{"--remove-after", "30"} << QString();
    QTest::newRow("hash refused")
        << QStringList{"--fail", "802A9000=6985"}
        << "Card did not accept hashing command (SW1: 0x69, SW2: 0x85, bytes: 6985)";
    QTest::newRow("signature refused") << QStringList{"--fail", "002A9E9A=6982"}
                                       << "Failed to sign (SW1: 0x69, SW2: 0x82, bytes: 6982)";
    QTest::newRow("activity file unreadable")
        << QStringList{"--fail", "00A4020C020504=6A82"}
        << "Failed to select EF: Smartcard returned error (SW1: 0x6a, SW2: 0x82, bytes: 6a82)";
}

void TestCardE2E::failedDownloadsGiveNoData()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expectedError);
    SimulatedCard sim(QStringList{"--synthetic", "--trace"} + arguments);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const Download result = download(sim);
    QVERIFY2(!result.error.isEmpty(), "the download did not fail");
    QVERIFY(result.ddd.empty());
    QVERIFY(result.progressCalls >= 3 &&
            result.progressCalls < tvxcard::DriverCard::DOWNLOAD_STEPS);
    if (!expectedError.isEmpty())
        QVERIFY2(result.error.contains(expectedError), qPrintable(result.error));
    if (arguments.contains("--remove-after")) {
        QVERIFY(sim.waitForExit(5000));
        QCOMPARE(sim.exitCode(), 0);
        QCOMPARE(sim.tracedApdus(), 30);
        QVERIFY(SimFixture::waitForCardPresent(sim.readerName(), false, 5000));
    }
}

void TestCardE2E::cardWithoutTachographApplicationIsRefused()
{
    SimulatedCard sim({"--synthetic", "--fail", "00A4040C06FF544143484F=6A82"});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    try {
        const Connection connection = connectTo(sim.readerName());
        QFAIL("a card without the tachograph application was accepted");
    } catch (const std::runtime_error& refused) {
        QVERIFY2(QString::fromStdString(refused.what())
                     .contains("Failed to select Applet: Smartcard returned error (SW1: 0x6a, "
                               "SW2: 0x82)"),
                 refused.what());
    }
}

namespace {

// The decoder's verdict on the file with the simulator's test roots (first generation: the key
// record; second generation: the root certificate beside it).
ddd::Document decodeWithTestRoots(const Bytes& ddd, const QString& rootPath)
{
    ddd::DecodeOptions options;
    options.extraRoots.push_back(readBytes(rootPath));
    options.extraRoots.push_back(readBytes(rootPath + ".g2"));
    return ddd::decode(ddd, options);
}

QString notesOf(const ddd::Verification& verification)
{
    QStringList notes;
    for (const std::string& note : verification.notes)
        notes << QString::fromStdString(note);
    return notes.join("; ");
}

} // namespace

// A second-generation card through pcscd: the file holds the card's records of both
// applications in the download's order, and the decoder finds both chains and every signature
// valid with the test roots.
void TestCardE2E::secondGenerationCardComesAsItIs_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("signatureLength");
    QTest::addColumn<int>("g2Records");
    QTest::newRow("brainpoolP256r1") << QStringList{} << 64 << 41;
    QTest::newRow("brainpoolP384r1, T=0")
        << QStringList{"--curve", "brainpoolP384r1", "--t0"} << 96 << 41;
    QTest::newRow("brainpoolP512r1") << QStringList{"--curve", "brainpoolP512r1"} << 128 << 41;
    QTest::newRow("NIST P-521, T=0") << QStringList{"--curve", "nistP521", "--t0"} << 132 << 41;
    QTest::newRow("card structure version 1") << QStringList{"--gen2-minimal"} << 64 << 29;
    QTest::newRow("no border crossings, no load types")
        << QStringList{"--gen2-without", "0528", "--gen2-without", "0530"} << 64 << 37;
}

void TestCardE2E::secondGenerationCardComesAsItIs()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, signatureLength);
    QFETCH(int, g2Records);
    QTemporaryDir dir;
    const QString imagePath = dir.filePath("image.ddd");
    const QString rootPath = dir.filePath("root.bin");
    SimulatedCard sim(QStringList{"--synthetic", "--gen2", "--days", "35", "--write-ddd", imagePath,
                                  "--write-root", rootPath} +
                      arguments);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const Download result = download(sim);
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QCOMPARE(result.progressCalls, tvxcard::DriverCard::DOWNLOAD_STEPS_SECOND_GENERATION);
    QVERIFY(sim.stop());

    // Record for record what the card holds, first generation first.
    const std::vector<CardChecks::Record> records = CardChecks::parseRecords(result.ddd);
    const QString difference = differenceFromImage(records, downloadedPartOf(readBytes(imagePath)));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(records.size(), std::size_t(26 + g2Records));
    for (std::size_t i = 0; i < records.size(); ++i) {
        QCOMPARE(records[i].kind < 2, i < 26);
        if (records[i].kind == 0x03)
            QCOMPARE(records[i].value.size(), std::size_t(signatureLength));
    }

    const ddd::Document document = decodeWithTestRoots(result.ddd, rootPath);
    QVERIFY(document.secondGeneration);
    QVERIFY2(document.verification.allValid(), qPrintable(notesOf(document.verification)));
    QVERIFY2(document.verificationG2.allValid(), qPrintable(notesOf(document.verificationG2)));
    QCOMPARE(ddd::verdictText(document.verificationG2.chain), "valid");
    QVERIFY(document.allValid());
    // Without the second-generation root its chain does not verify.
    ddd::DecodeOptions firstRootOnly;
    firstRootOnly.extraRoots.push_back(readBytes(rootPath));
    QVERIFY(!ddd::decode(result.ddd, firstRootOnly).verificationG2.allValid());
}

// EFs beyond offset 7FFF are read with the odd READ BINARY through the real service too.
void TestCardE2E::secondGenerationLargestEfs()
{
    QTemporaryDir dir;
    const QString imagePath = dir.filePath("image.ddd");
    const QString rootPath = dir.filePath("root.bin");
    SimulatedCard sim({"--synthetic", "--gen2", "--curve", "nistP521", "--gen2-size", "loads=3276",
                       "--gen2-size", "vehicles=1365", "--write-ddd", imagePath, "--write-root",
                       rootPath, "--trace"});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const Download result = download(sim);
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QVERIFY(sim.log().contains("> 00B1") || sim.log().contains("> 00b1"));
    QVERIFY(sim.stop());
    const std::vector<CardChecks::Record> records = CardChecks::parseRecords(result.ddd);
    const QString difference = differenceFromImage(records, downloadedPartOf(readBytes(imagePath)));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    const auto loads = std::find_if(records.begin(), records.end(), [](const auto& r) {
        return r.fileId == 0x0529 && r.kind == 0x02;
    });
    QVERIFY(loads != records.end());
    QCOMPARE(loads->value.size(), std::size_t(2 + 3276 * 20));
    QVERIFY(decodeWithTestRoots(result.ddd, rootPath).allValid());
}

void TestCardE2E::secondGenerationFailureGivesNoData_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expectedError");
    QTest::newRow("optional EF refused") << QStringList{"--fail", "00A4020C020529=6982"}
                                         << "Failed to select EF 0529: Smartcard returned error "
                                            "(SW1: 0x69, SW2: 0x82, bytes: 6982)";
    // 5 APDUs before the download and 149 for the first generation with the probe: the card
    // leaves during DF Tachograph_G2.
    QTest::newRow("card pulled in DF Tachograph_G2")
        << QStringList{"--remove-after", "200"} << QString();
}

void TestCardE2E::secondGenerationFailureGivesNoData()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expectedError);
    SimulatedCard sim(QStringList{"--synthetic", "--gen2", "--trace"} + arguments);
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const Download result = download(sim);
    QVERIFY2(!result.error.isEmpty(), "the download did not fail");
    QVERIFY(result.ddd.empty());
    QVERIFY2(result.progressCalls > tvxcard::DriverCard::DOWNLOAD_STEPS &&
                 result.progressCalls < tvxcard::DriverCard::DOWNLOAD_STEPS_SECOND_GENERATION,
             qPrintable(QString::number(result.progressCalls)));
    if (!expectedError.isEmpty())
        QVERIFY2(result.error.contains(expectedError), qPrintable(result.error));
}

// Both EF Card_Download hold the read's time, as the card keeps them.
void TestCardE2E::secondGenerationStampsBothApplications()
{
    QTemporaryDir dir;
    const QString imagePath = dir.filePath("image.ddd");
    SimulatedCard sim({"--synthetic", "--gen2", "--write-ddd", imagePath});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const auto readTime = std::chrono::system_clock::time_point(std::chrono::seconds(1741010730));
    {
        const Connection connection = connectTo(sim.readerName());
        tvxcard::DriverCard& card = *connection.card;
        QVERIFY(!card.readSecondGenerationLastDownloadTime());
        card.downloadESMData();
        card.updateLastDownloadTime(readTime);
        card.updateSecondGenerationLastDownloadTime(readTime);
        QVERIFY(card.readLastDownloadTime() == readTime);
        QVERIFY(card.readSecondGenerationLastDownloadTime() == readTime);
        // DF Tachograph is the selected one again: its EFs are read, not the G2 ones.
        QCOMPARE(card.downloadDriverID().getSurnames(), std::string("Van Dam"));
    }
    QVERIFY(sim.stop());
    const Bytes stamp{0x67, 0xC5, 0xB7, 0x2A}; // 1741010730
    int stamps = 0;
    for (const CardChecks::Record& record : CardChecks::parseRecords(readBytes(imagePath))) {
        if (record.fileId != 0x050E)
            continue;
        QVERIFY(record.kind == 0x00 || record.kind == 0x02);
        QCOMPARE(record.value, stamp);
        ++stamps;
    }
    QCOMPARE(stamps, 2);
}

// A first-generation card gives today's file byte for byte: the image the simulator writes,
// without EF Card_Download.
void TestCardE2E::firstGenerationFileUnchanged()
{
    QTemporaryDir dir;
    const QString imagePath = dir.filePath("image.ddd");
    SimulatedCard sim({"--synthetic", "--days", "35", "--write-ddd", imagePath});
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    const Download result = download(sim);
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QVERIFY(sim.stop());
    QCOMPARE(CardChecks::serializeRecords(downloadedPartOf(readBytes(imagePath))), result.ddd);
    QCOMPARE(result.progressCalls, tvxcard::DriverCard::DOWNLOAD_STEPS);
}

QTEST_GUILESS_MAIN(TestCardE2E)
#include "test_card_e2e.moc"
