// The card simulator's own behaviour, without a reader: its APDU answers, its DDD handling, the
// synthetic card's layout and its certificate chain.

#include "card.h"
#include "cardchecks.h"
#include "cardimage.h"
#include "ddd.h"
#include "options.h"
#include "synthetic.h"

#include <QtTest>

using namespace tachosim;

namespace {

Bytes hex(const QString& text)
{
    return fromHex(text.toStdString());
}

QString hexOf(const Bytes& bytes)
{
    return QString::fromStdString(toHex(bytes));
}

Bytes pattern(std::size_t size, unsigned char seed = 0)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(i + seed);
    return out;
}

// A loaded card: EF Identification of 300 bytes with a stored signature, EF
// Application_Identification without one, EF ICC in the master file.
CardImage smallImage()
{
    CardImage image;
    image.efs[0x0002] = pattern(25, 0x40);
    image.efs[0x0501] = pattern(10);
    image.efs[0x0520] = pattern(300);
    image.efs[efCardDownload] = Bytes(4, 0x00);
    image.signatures[0x0520] = Bytes(128, 0xAB);
    return image;
}

const QString selectApp = QStringLiteral("00a4040c06ff544143484f");

} // namespace

class TestSimulator final : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void t0DeliversThroughGetResponse();
    void failRuleOverridesByPrefix();
    void atrChecksum();
    void dddErrors_data();
    void dddErrors();
    void dddRoundTripKeepsForeignRecords();
    void syntheticLayout();
    void syntheticActivityRing_data();
    void syntheticActivityRing();
    void syntheticChainVerifies();
    void applicationIdentificationIsAlwaysSigned();
    void optionErrors_data();
    void optionErrors();
    void latin1Names();
    void helpExitsZero();
    void offlineWritesFilesWithoutReader();
};

void TestSimulator::answers_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("lastAnswer");

    const QString selId = QStringLiteral("00a4020c020520");
    QTest::newRow("select tachograph") << QStringList{selectApp} << "9000";
    QTest::newRow("select other AID") << QStringList{"00a4040c06a00000000101"} << "6a82";
    QTest::newRow("EF below DF needs the application") << QStringList{selId} << "6a82";
    QTest::newRow("EF ICC lives in the master file") << QStringList{"00a4020c020002"} << "9000";
    QTest::newRow("unknown EF") << QStringList{selectApp, "00a4020c020599"} << "6a82";
    QTest::newRow("select asking for FCI") << QStringList{selectApp, "00a4020002 0520"} << "6a86";
    QTest::newRow("read without EF") << QStringList{selectApp, "00b0000010"} << "6986";
    QTest::newRow("read at offset")
        << QStringList{selectApp, selId, "00b0010004"} << hexOf(Bytes{0, 1, 2, 3}) + "9000";
    const Bytes content = pattern(300);
    const Bytes tail(content.begin() + 290, content.end());
    QTest::newRow("short answer at the end")
        << QStringList{selectApp, selId, "00b00122ff"} << hexOf(tail) + "9000";
    QTest::newRow("offset at the end") << QStringList{selectApp, selId, "00b0012c01"} << "6b00";
    const Bytes first256(content.begin(), content.begin() + 256);
    QTest::newRow("Le 00 reads 256")
        << QStringList{selectApp, selId, "00b0000000"} << hexOf(first256) + "9000";
    QTest::newRow("update other EF")
        << QStringList{selectApp, selId, "00d6000004 01020304"} << "6982";
    QTest::newRow("update card download")
        << QStringList{selectApp, "00a4020c02050e", "00d6000004 3b9aca00", "00b0000004"}
        << "3b9aca009000";
    QTest::newRow("update too long")
        << QStringList{selectApp, "00a4020c02050e", "00d6000005 0102030405"} << "6700";
    QTest::newRow("hash without EF") << QStringList{selectApp, "802a9000"} << "6986";
    QTest::newRow("sign without hash") << QStringList{selectApp, "002a9e9a80"} << "6985";
    QTest::newRow("hash then sign")
        << QStringList{selectApp, selId, "802a9000", "00b0000010", "002a9e9a80"}
        << hexOf(Bytes(128, 0xAB)) + "9000";
    QTest::newRow("a hash signs once")
        << QStringList{selectApp, selId, "802a9000", "002a9e9a80", "002a9e9a80"} << "6985";
    QTest::newRow("no signature for EF")
        << QStringList{"00a4020c020002", "802a9000", "002a9e9a80"} << "6a88";
    QTest::newRow("reset forgets the selection")
        << QStringList{selectApp, "RESET", selId} << "6a82";
    QTest::newRow("unknown instruction") << QStringList{"00ca000000"} << "6d00";
    QTest::newRow("unknown class") << QStringList{"90b0000010"} << "6e00";
    QTest::newRow("Lc beyond the data") << QStringList{"00a4040c09ff5441"} << "6700";
    QTest::newRow("GET RESPONSE with nothing waiting") << QStringList{"00c0000010"} << "6985";
}

void TestSimulator::answers()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, lastAnswer);
    CardImage image = smallImage();
    SimulatedCard card(image, {});
    Bytes answer;
    for (const QString& command : commands) {
        if (command == QLatin1String("RESET"))
            card.reset();
        else
            answer = card.process(hex(command));
    }
    QCOMPARE(hexOf(answer), lastAnswer);
}

void TestSimulator::t0DeliversThroughGetResponse()
{
    CardImage image = smallImage();
    SimulatedCard card(image, {true, {}});
    card.process(hex(selectApp));
    QCOMPARE(hexOf(card.process(hex("00a4020c020520"))), QStringLiteral("9000"));
    QCOMPARE(hexOf(card.process(hex("00b0000010"))), QStringLiteral("6110"));
    QCOMPARE(hexOf(card.process(hex("00c0000020"))), QStringLiteral("6c10"));
    QCOMPARE(hexOf(card.process(hex("00c0000008"))), hexOf(pattern(8)) + "6108");
    QCOMPARE(hexOf(card.process(hex("00c0000008"))), hexOf(pattern(16)).mid(16) + "9000");
    // 256 bytes are announced as 61 00
    QCOMPARE(hexOf(card.process(hex("00b0000000"))), QStringLiteral("6100"));
    QCOMPARE(card.process(hex("00c0000000")).size(), std::size_t(258));
    // A signature longer than 255 bytes is announced as 61 00 and handed out in 256-byte pieces.
    image.signatures[0x0520] = pattern(300, 7);
    card.process(hex("802a9000"));
    QCOMPARE(hexOf(card.process(hex("002a9e9a80"))), QStringLiteral("6100"));
    Bytes first = card.process(hex("00c0000000"));
    QCOMPARE(first.size(), std::size_t(258));
    QCOMPARE(hexOf(Bytes(first.end() - 2, first.end())), QStringLiteral("612c"));
    Bytes rest = card.process(hex("00c000002c"));
    QCOMPARE(rest.size(), std::size_t(46));
    first.resize(256);
    first.insert(first.end(), rest.begin(), rest.end() - 2);
    QCOMPARE(first, pattern(300, 7));
    // any other command drops what was waiting
    card.process(hex("00b0000010"));
    card.process(hex("00a4020c020520"));
    QCOMPARE(hexOf(card.process(hex("00c0000010"))), QStringLiteral("6985"));
}

void TestSimulator::failRuleOverridesByPrefix()
{
    CardImage image = smallImage();
    SimulatedCard card(image, {false,
                               {FailRule::parse("802A9000=6985"),
                                FailRule::parse("00a4040c06ff544143484f=6a82")}});
    QCOMPARE(hexOf(card.process(hex(selectApp))), QStringLiteral("6a82"));
    QCOMPARE(hexOf(card.process(hex("00a4020c020002"))), QStringLiteral("9000"));
    QCOMPARE(hexOf(card.process(hex("802a9000"))), QStringLiteral("6985"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, FailRule::parse("802A9000"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, FailRule::parse("802A9000=69"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, FailRule::parse("80x2=6985"));
}

void TestSimulator::atrChecksum()
{
    CardImage image = smallImage();
    const Bytes t1 = SimulatedCard(image, {}).atr();
    QCOMPARE(t1[0], 0x3B);
    QCOMPARE(t1[2] & 0x0F, 1); // TD1 offers T=1
    unsigned char sum = 0;
    for (std::size_t i = 1; i < t1.size(); ++i)
        sum ^= t1[i];
    QCOMPARE(sum, 0); // TCK makes T0..TCK xor to zero
    const Bytes t0 = SimulatedCard(image, {true, {}}).atr();
    QCOMPARE(t0[1] & 0xF0, 0); // no interface bytes: T=0
    QCOMPARE(t0.size(), std::size_t(2 + (t0[1] & 0x0F)));
}

void TestSimulator::dddErrors_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("truncated header") << "0520000001aa0521";
    QTest::newRow("value longer than the file") << "05200000ff0102";
    QTest::newRow("unknown kind") << "0520020001aa";
    QTest::newRow("two contents for one EF") << "0520000001aa0520000001bb";
    QTest::newRow("signature without content") << "0520010001aa";
}

void TestSimulator::dddErrors()
{
    QFETCH(QString, file);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, CardImage::fromDdd(parseDdd(hex(file))));
}

void TestSimulator::dddRoundTripKeepsForeignRecords()
{
    // Another tool's order, with EF Card_Download and a signature of Application_Identification.
    const std::vector<DddRecord> foreign = {
        {0x0520, kindContent, pattern(143)},    {0x0501, kindSignature, Bytes(128, 1)},
        {0x0520, kindSignature, Bytes(128, 2)}, {0x050E, kindContent, {0x3b, 0x9a, 0xca, 0x00}},
        {0x0501, kindContent, pattern(10)},     {0x0002, kindContent, pattern(25)},
    };
    const CardImage image = CardImage::fromDdd(foreign);
    QCOMPARE(image.efs.at(efCardDownload), (Bytes{0x3b, 0x9a, 0xca, 0x00}));
    const std::vector<DddRecord> written = image.toDdd();
    QStringList order;
    for (const DddRecord& r : written)
        order << QStringLiteral("%1/%2").arg(r.fileId, 4, 16, QLatin1Char('0')).arg(r.kind);
    QCOMPARE(order, QStringList({"0002/0", "0501/0", "0501/1", "0520/0", "0520/1", "050e/0"}));
    QCOMPARE(written[2].value, Bytes(128, 1));

    // Without the record EF Card_Download starts as zeros.
    const CardImage plain = CardImage::fromDdd({{0x0520, kindContent, pattern(143)}});
    QCOMPARE(plain.efs.at(efCardDownload), Bytes(4, 0x00));
}

void TestSimulator::syntheticLayout()
{
    SyntheticOptions options;
    options.surname = "Van Dam";
    options.firstNames = "Jan";
    const CardImage image = buildSyntheticCard(options, TestChain::generate());
    const std::map<unsigned, std::size_t> sizes = {
        {0x0002, 25},   {0x0005, 8},     {0x0501, 10},   {0xC100, 194},
        {0xC108, 194},  {0x0520, 143},   {0x0521, 53},   {0x0502, 1728},
        {0x0503, 1152}, {0x0504, 13780}, {0x0505, 6202}, {0x0506, 1121},
        {0x0507, 19},   {0x0508, 46},    {0x0522, 280},  {0x050E, 4}};
    QCOMPARE(image.efs.size(), sizes.size());
    for (const auto& [fileId, size] : sizes)
        QCOMPARE(image.efs.at(fileId).size(), size);

    std::vector<DddRecord> ddd = image.toDdd();
    QCOMPARE(ddd.back().fileId, efCardDownload);
    ddd.pop_back();
    QCOMPARE(ddd.size(), std::size_t(26));
    QCOMPARE(serializeDdd(ddd).size(), std::size_t(26493));
    QCOMPARE(ddd[3].fileId, 0x0501u);
    QCOMPARE(ddd[3].kind, kindSignature);

    const Bytes& id = image.efs.at(0x0520);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(id.data()) + 1, 16),
             QByteArray("NL12345678901201"));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(id.data()) + 66, 35),
             QByteArray("Van Dam").leftJustified(35, ' '));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(id.data()) + 102, 35),
             QByteArray("Jan").leftJustified(35, ' '));
}

void TestSimulator::syntheticActivityRing_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("expectedRecords");
    QTest::newRow("four weeks") << 28 << 28;
    QTest::newRow("one day") << 1 << 1;
    // 13776 bytes hold 430 records of 32 bytes at most; weekends are 14 bytes, so more fit and
    // the ring runs over its end several times.
    QTest::newRow("three years wrap the ring") << 1095 << -1;
}

void TestSimulator::syntheticActivityRing()
{
    QFETCH(int, days);
    QFETCH(int, expectedRecords);
    SyntheticOptions options;
    options.days = days;
    options.now = 1'700'000'000; // 2023-11-14 22:13:20 UTC
    const Bytes activity = buildSyntheticCard(options, TestChain::generate()).efs.at(0x0504);
    const Bytes ring(activity.begin() + 4, activity.end());
    auto at = [&](std::size_t pos) { return static_cast<unsigned>(ring[pos % ring.size()]); };
    auto u16 = [&](std::size_t pos) { return at(pos) << 8 | at(pos + 1); };
    auto u32 = [&](std::size_t pos) { return u16(pos) << 16 | u16(pos + 2); };
    const std::size_t oldest = static_cast<std::size_t>(activity[0]) << 8 | activity[1];
    const std::size_t newest = static_cast<std::size_t>(activity[2]) << 8 | activity[3];

    // Walk forward from the oldest record; every step is the next day, the last is yesterday.
    std::size_t pos = oldest;
    std::size_t used = 0;
    int records = 1;
    unsigned date = u32(pos + 4);
    while (pos % ring.size() != newest) {
        const unsigned length = u16(pos + 2);
        QVERIFY(length >= 14 && length <= 40);
        used += length;
        pos = (pos + length) % ring.size();
        QCOMPARE(u16(pos), length); // previous record length links back
        QCOMPARE(u32(pos + 4), date + 86400);
        date = u32(pos + 4);
        ++records;
        QVERIFY(used < ring.size());
    }
    QCOMPARE(date, 1'699'833'600u); // 2023-11-13 00:00 UTC, the day before
    if (expectedRecords > 0) {
        QCOMPARE(records, expectedRecords);
    } else {
        QVERIFY(records < days);
        // the record before the oldest no longer fits beside the kept ones
        QVERIFY(used + u16(pos + 2) + u16(oldest) > ring.size());
    }
}

void TestSimulator::syntheticChainVerifies()
{
    const TestChain chain = TestChain::generate();
    const CardImage image = buildSyntheticCard({}, chain);
    const CardChecks::PublicKey root =
        CardChecks::keyFromRecord(publicKeyRecord(chain.rootKeyIdentifier, chain.root));
    const auto memberState = CardChecks::openCertificate(image.efs.at(0xC108), root);
    QVERIFY(memberState);
    const auto cardKey = CardChecks::openCertificate(image.efs.at(0xC100), *memberState);
    QVERIFY(cardKey);
    QCOMPARE(cardKey->modulus, chain.card.modulus());
    // The certificates do not open with the wrong key.
    QVERIFY(!CardChecks::openCertificate(image.efs.at(0xC100), root));

    CardImage card = image;
    SimulatedCard simulated(card, {});
    simulated.process(hex(selectApp));
    simulated.process(hex("00a4020c020504"));
    QCOMPARE(hexOf(simulated.process(hex("802a9000"))), QStringLiteral("9000"));
    const Bytes answer = simulated.process(hex("002a9e9a80"));
    QCOMPARE(answer.size(), std::size_t(130));
    const Bytes signature(answer.begin(), answer.end() - 2);
    QVERIFY(CardChecks::verifySignature(*cardKey, image.efs.at(0x0504), signature));
    QVERIFY(!CardChecks::verifySignature(*cardKey, image.efs.at(0x0505), signature));
}

// The download signs EF Application_Identification on every card: a synthetic card signs it
// with its key, a loaded file gives back its own signature, and a file without one gets a
// stand-in that stays the same from run to run.
void TestSimulator::applicationIdentificationIsAlwaysSigned()
{
    auto signatureAnswer = [](CardImage& image) {
        SimulatedCard card(image, {});
        card.process(hex(selectApp));
        card.process(hex("00a4020c020501"));
        card.process(hex("802a9000"));
        return card.process(hex("002a9e9a80"));
    };
    CardImage withoutSignature = smallImage();
    const Bytes standIn = signatureAnswer(withoutSignature);
    QCOMPARE(standIn.size(), std::size_t(130));
    QCOMPARE(hexOf(Bytes(standIn.end() - 2, standIn.end())), QStringLiteral("9000"));
    CardImage again = smallImage();
    QCOMPARE(signatureAnswer(again), standIn);
    // The stand-in is only an answer: the card's image (and --write-ddd) holds no new record.
    QVERIFY(!withoutSignature.signatureOf(0x0501));

    CardImage withSignature = smallImage();
    withSignature.signatures[0x0501] = Bytes(128, 0x42);
    Bytes expected(128, 0x42);
    expected.push_back(0x90);
    expected.push_back(0x00);
    QCOMPARE(signatureAnswer(withSignature), expected);

    const TestChain chain = TestChain::generate();
    CardImage synthetic = buildSyntheticCard({}, chain);
    const Bytes answer = signatureAnswer(synthetic);
    const CardChecks::PublicKey cardKey{{}, chain.card.modulus(), chain.card.exponent8()};
    QVERIFY(CardChecks::verifySignature(cardKey, synthetic.efs.at(0x0501),
                                        Bytes(answer.begin(), answer.end() - 2)));
}

void TestSimulator::optionErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no card") << QStringList{};
    QTest::newRow("both cards") << QStringList{"--synthetic", "--ddd", "x.ddd"};
    QTest::newRow("names need synthetic") << QStringList{"--ddd", "x.ddd", "--surname", "X"};
    QTest::newRow("missing value") << QStringList{"--synthetic", "--port"};
    QTest::newRow("port too large") << QStringList{"--synthetic", "--port", "70000"};
    QTest::newRow("not a number") << QStringList{"--synthetic", "--days", "7x"};
    QTest::newRow("short card number") << QStringList{"--synthetic", "--card-number", "D1"};
    QTest::newRow("unknown option") << QStringList{"--synthetic", "--fast"};
    QTest::newRow("offline writes nothing") << QStringList{"--synthetic", "--offline"};
}

void TestSimulator::optionErrors()
{
    QFETCH(QStringList, arguments);
    std::vector<std::string> args;
    for (const QString& a : arguments)
        args.push_back(a.toStdString());
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, parseOptions(args));
}

void TestSimulator::latin1Names()
{
    QCOMPARE(utf8ToLatin1("M\xc3\xbcller"), (Bytes{'M', 0xFC, 'l', 'l', 'e', 'r'}));
    QCOMPARE(utf8ToLatin1("\xc5\x81ukasz"), (Bytes{'?', 'u', 'k', 'a', 's', 'z'}));
    QCOMPARE(utf8ToLatin1("\xe2\x82\xac"), (Bytes{'?'}));
}

void TestSimulator::helpExitsZero()
{
    QProcess sim;
    sim.start(QStringLiteral(TACHOCARD_SIM_PATH), {QStringLiteral("--help")});
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(sim.readAllStandardOutput().startsWith("usage: tachocard-sim"));
}

// --offline must not wait for a reader: it writes both files and leaves, whether or not pcscd runs.
void TestSimulator::offlineWritesFilesWithoutReader()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ddd = dir.filePath(QStringLiteral("card.ddd"));
    const QString root = dir.filePath(QStringLiteral("root.bin"));
    QProcess sim;
    sim.start(QStringLiteral(TACHOCARD_SIM_PATH),
              {"--synthetic", "--surname", "Offline", "--offline", "--write-ddd", ddd,
               "--write-root", root, "--port", "1"});
    QVERIFY(sim.waitForFinished(30000));
    QCOMPARE(sim.exitCode(), 0);
    QCOMPARE(QFileInfo(root).size(), qint64(144));
    const std::vector<DddRecord> records = parseDdd(readFile(ddd.toStdString()));
    QVERIFY(std::any_of(records.begin(), records.end(), [](const DddRecord& r) {
        return r.fileId == 0x0520 && r.kind == kindContent;
    }));

    // A DDD file played offline comes back with the same records.
    const QString copy = dir.filePath(QStringLiteral("copy.ddd"));
    QProcess again;
    again.start(QStringLiteral(TACHOCARD_SIM_PATH),
                {"--ddd", ddd, "--offline", "--write-ddd", copy, "--port", "1"});
    QVERIFY(again.waitForFinished(30000));
    QCOMPARE(again.exitCode(), 0);
    QCOMPARE(parseDdd(readFile(copy.toStdString())).size(), records.size());
}

QTEST_GUILESS_MAIN(TestSimulator)
#include "test_simulator.moc"
