// The card simulator's own behaviour, without a reader: its APDU answers, its DDD handling, the
// synthetic card's layout and its certificate chain.

#include "card.h"
#include "cardchecks.h"
#include "cardimage.h"
#include "cvcertificate.h"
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
const QString selectAppG2 = QStringLiteral("00a4040c06ff534d524454");

QString selectEf(unsigned fileId)
{
    return QStringLiteral("00a4020c02%1").arg(fileId, 4, 16, QLatin1Char('0'));
}

// Sends one command and insists on 90 00; returns the data before it.
Bytes expectOk(SimulatedCard& card, const QString& command)
{
    const Bytes answer = card.process(hex(command));
    if (answer.size() < 2 || answer[answer.size() - 2] != 0x90 || answer.back() != 0x00)
        throw std::runtime_error("card answered " + toHex(answer) + " to " + command.toStdString());
    return Bytes(answer.begin(), answer.end() - 2);
}

// Reads the selected EF as a reader with short APDUs must: 255 bytes at most per command,
// offsets in P1-P2.
Bytes readSelected(SimulatedCard& card, std::size_t size)
{
    Bytes content;
    while (content.size() < size) {
        const std::size_t chunk = std::min<std::size_t>(255, size - content.size());
        const Bytes part = expectOk(card, QStringLiteral("00b0%1%2")
                                              .arg(content.size(), 4, 16, QLatin1Char('0'))
                                              .arg(chunk, 2, 16, QLatin1Char('0')));
        if (part.size() != chunk)
            throw std::runtime_error("short read");
        content.insert(content.end(), part.begin(), part.end());
    }
    return content;
}

// Hash and signature of the selected EF, the way the download asks for them.
Bytes signSelected(SimulatedCard& card)
{
    expectOk(card, QStringLiteral("802a9000"));
    return expectOk(card, QStringLiteral("002a9e9a00"));
}

struct Gen2Card
{
    TestChain chain = TestChain::generate();
    Gen2TestChain gen2Chain;
    CardImage image;
    explicit Gen2Card(Curve curve = Curve::BrainpoolP256r1, SyntheticOptions options = {})
        : gen2Chain(Gen2TestChain::generate(curve, options.now)),
          image(buildSyntheticCard(options, chain, gen2Chain))
    {}
};

// The key every EF signature of DF Tachograph_G2 must verify with, reached from the root
// through CA_Certificate and CardSignCertificate.
std::optional<CardChecks::EcPublicKey> cardSignKey(const Bytes& rootCertificate,
                                                   const std::map<unsigned, Bytes>& efs)
{
    const auto root = CardChecks::rootFromCertificate(rootCertificate);
    if (!root)
        return std::nullopt;
    const auto memberState = CardChecks::openCvCertificate(efs.at(0xC108), *root);
    if (!memberState)
        return std::nullopt;
    return CardChecks::openCvCertificate(efs.at(0xC101), *memberState);
}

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
    void gen2OptionErrorsNameTheChoices();
    void gen2Options();
    void latin1Names();
    void helpExitsZero();
    void offlineWritesFilesWithoutReader();

    void gen2Answers_data();
    void gen2Answers();
    void gen2CardDownloadInBothDfs();
    void gen2ChainPerCurve_data();
    void gen2ChainPerCurve();
    void gen2LayoutFollowsApplicationIdentification_data();
    void gen2LayoutFollowsApplicationIdentification();
    void gen2SameDriverAndDaysAsFirstGeneration();
    void gen2CoordinatesAreCoordinates();
    void gen2WriteDddIsWhatTheCardServes();
    void gen2DddRoundTrip();
    void gen2ReadsPast7fff();
    void gen2OfflineFilesVerifyWithRoot_data();
    void gen2OfflineFilesVerifyWithRoot();
    void tlvLengths_data();
    void tlvLengths();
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
    QTest::newRow("unknown kind") << "0520040001aa";
    QTest::newRow("two contents for one EF") << "0520000001aa0520000001bb";
    QTest::newRow("signature without content") << "0520010001aa";
    QTest::newRow("two contents for one EF of DF Tachograph_G2") << "0520020001aa0520020001bb";
    QTest::newRow("DF Tachograph_G2 signature without content") << "0520030001aa";
    // Each DF signs its own EFs: a content of DF Tachograph does not count for DF Tachograph_G2.
    QTest::newRow("G2 signature, content only in DF Tachograph") << "0520000001aa0520030001aa";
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
    QTest::newRow("gen2 needs synthetic") << QStringList{"--ddd", "x.ddd", "--gen2"};
    QTest::newRow("curve needs gen2") << QStringList{"--synthetic", "--curve", "nistP256"};
    QTest::newRow("unknown curve") << QStringList{"--synthetic", "--gen2", "--curve", "secp256k1"};
    QTest::newRow("mandatory EF cannot be left out")
        << QStringList{"--synthetic", "--gen2", "--gen2-without", "0520"};
    QTest::newRow("left-out EF as hex")
        << QStringList{"--synthetic", "--gen2", "--gen2-without", "528"};
    QTest::newRow("size beyond what the card can address")
        << QStringList{"--synthetic", "--gen2", "--gen2-size", "loads=3277"};
    QTest::newRow("activity beyond a DDD record")
        << QStringList{"--synthetic", "--gen2", "--gen2-size", "activity=65531"};
    QTest::newRow("unknown size") << QStringList{"--synthetic", "--gen2", "--gen2-size", "speed=3"};
    QTest::newRow("size without number")
        << QStringList{"--synthetic", "--gen2", "--gen2-size", "loads"};
    QTest::newRow("size needs gen2") << QStringList{"--synthetic", "--gen2-size", "loads=10"};
    QTest::newRow("G2 root needs gen2")
        << QStringList{"--synthetic", "--write-root-g2", "root.cvc"};
}

void TestSimulator::optionErrors()
{
    QFETCH(QStringList, arguments);
    std::vector<std::string> args;
    for (const QString& a : arguments)
        args.push_back(a.toStdString());
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, parseOptions(args));
}

// A wrong choice is answered with the list of right ones.
void TestSimulator::gen2OptionErrorsNameTheChoices()
{
    auto message = [](const std::vector<std::string>& args) -> std::string {
        try {
            parseOptions(args);
        } catch (const std::invalid_argument& error) {
            return error.what();
        }
        return {};
    };
    QCOMPARE(message({"--synthetic", "--gen2", "--gen2-without", "0520"}),
             std::string("--gen2-without expects one of 0525, 0526, 0527, 0528, 0529, 0530"));
    QCOMPARE(message({"--synthetic", "--gen2", "--gen2-size", "speed=3"}),
             std::string("--gen2-size expects NAME=N with NAME one of events, faults, activity, "
                         "vehicles, places, gnss, conditions, units, borders, loads, loadtypes"));
}

// What the second-generation options set, as the card is then built from them.
void TestSimulator::gen2Options()
{
    auto parse = [](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--synthetic", "--gen2"});
        return parseOptions(arguments);
    };
    const Options defaults = parse({});
    QVERIFY(defaults.gen2);
    QVERIFY(defaults.curve == Curve::BrainpoolP256r1);
    QVERIFY(defaults.syntheticOptions.gen2Without.empty());
    QVERIFY(!defaults.writeRootG2);

    QVERIFY(parse({"--gen2-minimal"}).syntheticOptions.gen2Without == optionalGen2Efs());
    QVERIFY(
        parse({"--gen2-without", "0528", "--gen2-without", "0530"}).syntheticOptions.gen2Without ==
        (std::set<unsigned>{0x0528, 0x0530}));
    QVERIFY(parse({"--curve", "P-521"}).curve == Curve::NistP521);
    QVERIFY(parse({"--curve", "brainpoolP384r1"}).curve == Curve::BrainpoolP384r1);
    const Options sized = parse({"--gen2-size", "loads=3000", "--gen2-size", "events=20"});
    QCOMPARE(sized.syntheticOptions.gen2Sizes.loadUnloadRecords, 3000u);
    QCOMPARE(sized.syntheticOptions.gen2Sizes.eventsPerType, 20u);
    QCOMPARE(sized.syntheticOptions.gen2Sizes.placeRecords, 112u);
    // The G2 root goes beside the G1 root unless it has a name of its own.
    QCOMPARE(parse({"--write-root", "r.bin"}).writeRootG2.value_or(""), std::string("r.bin.g2"));
    QCOMPARE(parse({"--write-root", "r.bin", "--write-root-g2", "g2.cvc"}).writeRootG2.value_or(""),
             std::string("g2.cvc"));
    QVERIFY(!parseOptions({"--synthetic", "--write-root", "r.bin"}).writeRootG2);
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

void TestSimulator::gen2Answers_data()
{
    QTest::addColumn<bool>("gen2");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("lastAnswer");
    const QString readAppId = QStringLiteral("00b0000011");
    QTest::newRow("first-generation card has no DF Tachograph_G2")
        << false << QStringList{selectAppG2} << "6a82";
    QTest::newRow("second-generation card selects it")
        << true << QStringList{selectAppG2} << "9000";
    QTest::newRow("G2 EF unknown in DF Tachograph")
        << true << QStringList{selectApp, selectEf(0x0523)} << "6a82";
    QTest::newRow("G2 EF in DF Tachograph_G2")
        << true << QStringList{selectAppG2, selectEf(0x0523)} << "9000";
    QTest::newRow("G2 EF needs the application") << true << QStringList{selectEf(0x0523)} << "6a82";
    QTest::newRow("EF ICC from DF Tachograph_G2")
        << true << QStringList{selectAppG2, selectEf(0x0002)} << "9000";
    // Same file identifier, different EF: 10 bytes in DF Tachograph, 17 in DF Tachograph_G2.
    QTest::newRow("DF Tachograph serves its own Application_Identification")
        << true << QStringList{selectApp, selectEf(0x0501), "00b0000a01"} << "6b00";
    QTest::newRow("DF Tachograph_G2 serves the longer one")
        << true << QStringList{selectAppG2, selectEf(0x0501), "00b0001001"} << "c89000";
    QTest::newRow("reading past the G2 Application_Identification")
        << true << QStringList{selectAppG2, selectEf(0x0501), "00b0001101"} << "6b00";
    QTest::newRow("selecting the other DF forgets the EF")
        << true << QStringList{selectAppG2, selectEf(0x0524), selectApp, readAppId} << "6986";
    QTest::newRow("signature needs a hash in DF Tachograph_G2")
        << true << QStringList{selectAppG2, selectEf(0x0524), "002a9e9a00"} << "6985";
    QTest::newRow("certificates cannot be updated")
        << true << QStringList{selectAppG2, selectEf(0xC101), "00d6000001 00"} << "6982";
    QTest::newRow("offsets beyond 15 bits need the odd instruction")
        << true << QStringList{selectAppG2, selectEf(0x0529), "00b08000ff"} << "6a86";
    QTest::newRow("odd READ BINARY wraps its data")
        << true << QStringList{selectAppG2, selectEf(0x0501), "00b10000 03 540110 02"}
        << "5301c89000";
    QTest::newRow("odd READ BINARY needs the offset object")
        << true << QStringList{selectAppG2, selectEf(0x0501), "00b10000 03 530110 02"} << "6a80";
    QTest::newRow("odd READ BINARY by short EF identifier is not offered")
        << true << QStringList{selectAppG2, selectEf(0x0501), "00b18100 03 540110 02"} << "6a86";
    QTest::newRow("odd READ BINARY past the end")
        << true << QStringList{selectAppG2, selectEf(0x0501), "00b10000 03 540111 02"} << "6b00";
}

void TestSimulator::gen2Answers()
{
    QFETCH(bool, gen2);
    QFETCH(QStringList, commands);
    QFETCH(QString, lastAnswer);
    SyntheticOptions options;
    options.days = 3;
    CardImage image = gen2 ? Gen2Card(Curve::BrainpoolP256r1, options).image
                           : buildSyntheticCard(options, TestChain::generate());
    SimulatedCard card(image, {});
    Bytes answer;
    for (const QString& command : commands)
        answer = card.process(hex(command));
    QCOMPARE(hexOf(answer), lastAnswer);
}

// The download stamps EF Card_Download in each DF; the two are separate files.
void TestSimulator::gen2CardDownloadInBothDfs()
{
    Gen2Card g2;
    SimulatedCard card(g2.image, {});
    expectOk(card, selectAppG2);
    expectOk(card, selectEf(efCardDownload));
    expectOk(card, QStringLiteral("00d6000004 65432100"));
    QCOMPARE(g2.image.gen2->efs.at(efCardDownload), (Bytes{0x65, 0x43, 0x21, 0x00}));
    QCOMPARE(g2.image.efs.at(efCardDownload), Bytes(4, 0x00));
    expectOk(card, selectApp);
    expectOk(card, selectEf(efCardDownload));
    expectOk(card, QStringLiteral("00d6000004 65432177"));
    QCOMPARE(g2.image.efs.at(efCardDownload), (Bytes{0x65, 0x43, 0x21, 0x77}));
    QCOMPARE(g2.image.gen2->efs.at(efCardDownload), (Bytes{0x65, 0x43, 0x21, 0x00}));
    // The stamps are part of the card image the simulator leaves behind.
    const std::vector<DddRecord> records = g2.image.toDdd();
    QCOMPARE(records[records.size() - 3].value, (Bytes{0x65, 0x43, 0x21, 0x77}));
    QCOMPARE(records[records.size() - 2].value, (Bytes{0x65, 0x43, 0x21, 0x00}));
}

void TestSimulator::gen2ChainPerCurve_data()
{
    QTest::addColumn<QString>("curve");
    QTest::addColumn<int>("signatureSize");
    QTest::newRow("brainpoolP256r1") << "brainpoolP256r1" << 64;
    QTest::newRow("brainpoolP384r1") << "brainpoolP384r1" << 96;
    QTest::newRow("brainpoolP512r1") << "brainpoolP512r1" << 128;
    QTest::newRow("NIST P-256") << "nistP256" << 64;
    QTest::newRow("NIST P-384") << "P-384" << 96;
    QTest::newRow("NIST P-521") << "secp521r1" << 132;
}

// Each curve: the certificates chain up to the root, the card signs each EF with the hash of its
// key size, and the signature is exactly r || s. Checked with an independent verifier.
void TestSimulator::gen2ChainPerCurve()
{
    QFETCH(QString, curve);
    QFETCH(int, signatureSize);
    const std::optional<Curve> parsed = curveByName(curve.toStdString());
    QVERIFY(parsed);
    SyntheticOptions options;
    options.days = 7;
    Gen2Card g2(*parsed, options);
    const auto& efs = g2.image.gen2->efs;

    const auto root = CardChecks::rootFromCertificate(g2.gen2Chain.rootCertificate);
    QVERIFY(root);
    QCOMPARE(CardChecks::fieldBytes(*root) * 2, std::size_t(signatureSize));
    const auto signKey = cardSignKey(g2.gen2Chain.rootCertificate, efs);
    QVERIFY(signKey);
    const auto memberState = CardChecks::openCvCertificate(efs.at(0xC108), *root);
    QVERIFY(memberState);
    QVERIFY(CardChecks::openCvCertificate(efs.at(0xC100), *memberState));
    // The link certificate: the next root, certified by the present one.
    const auto nextRoot = CardChecks::openCvCertificate(efs.at(0xC109), *root);
    QVERIFY(nextRoot);
    QCOMPARE(nextRoot->point, g2.gen2Chain.nextRoot.publicPoint());
    QCOMPARE(nextRoot->authorisation, holderAuthorisation(equipmentRootCa));
    // Certificates do not open with the wrong key.
    QVERIFY(!CardChecks::openCvCertificate(efs.at(0xC101), *root));
    QVERIFY(!CardChecks::openCvCertificate(efs.at(0xC108), *memberState));
    // The card's certificate names the card: its holder reference is the card's serial number.
    const Bytes& icc = g2.image.efs.at(0x0002);
    QCOMPARE(signKey->reference, Bytes(icc.begin() + 1, icc.begin() + 9));

    SimulatedCard card(g2.image, {});
    expectOk(card, selectAppG2);
    for (const unsigned fileId : {0x0501u, 0x0504u, 0x0529u}) {
        expectOk(card, selectEf(fileId));
        const Bytes signature = signSelected(card);
        QCOMPARE(int(signature.size()), signatureSize);
        QVERIFY(CardChecks::verifyEcSignature(*signKey, efs.at(fileId), signature));
        QVERIFY(!CardChecks::verifyEcSignature(*signKey, efs.at(0x0505), signature));
    }
    // DF Tachograph keeps signing with RSA and SHA-1.
    expectOk(card, selectApp);
    expectOk(card, selectEf(0x0504));
    const Bytes rsa = signSelected(card);
    const CardChecks::PublicKey g1Key{{}, g2.chain.card.modulus(), g2.chain.card.exponent8()};
    QVERIFY(CardChecks::verifySignature(g1Key, g2.image.efs.at(0x0504), rsa));
}

void TestSimulator::gen2LayoutFollowsApplicationIdentification_data()
{
    QTest::addColumn<QStringList>("without");
    QTest::addColumn<QStringList>("sizes");
    QTest::newRow("version 2, all EFs") << QStringList{} << QStringList{};
    QTest::newRow("no border crossings") << QStringList{"0528"} << QStringList{};
    QTest::newRow("version 1 (minimal)")
        << QStringList{"0525", "0526", "0527", "0528", "0529", "0530"} << QStringList{};
    QTest::newRow("largest files the card can address")
        << QStringList{}
        << QStringList{"events=248",   "faults=255", "activity=65530",   "vehicles=1365",
                       "places=3120",  "gnss=3640",  "conditions=13106", "units=6553",
                       "borders=3854", "loads=3276", "loadtypes=13106"};
    QTest::newRow("small stores wrap")
        << QStringList{}
        << QStringList{"vehicles=3", "places=4", "gnss=5", "borders=1", "loads=2", "loadtypes=1"};
}

// Every EF's size follows from the record numbers in EF Application_Identification and
// Application_Identification_V2 and the record sizes of the data dictionary.
void TestSimulator::gen2LayoutFollowsApplicationIdentification()
{
    QFETCH(QStringList, without);
    QFETCH(QStringList, sizes);
    SyntheticOptions options;
    options.days = 400; // more than some stores hold
    for (const QString& fileId : without)
        options.gen2Without.insert(fileId.toUInt(nullptr, 16));
    for (const QString& size : sizes)
        options.gen2Sizes.set(size.toStdString());
    Gen2Card g2(Curve::BrainpoolP256r1, options);
    const auto& efs = g2.image.gen2->efs;

    const Bytes& id = efs.at(0x0501);
    QCOMPARE(id.size(), std::size_t(17));
    QCOMPARE(id[0], 0x01); // driver card
    QCOMPARE(id[1], 0x01); // second-generation structure
    QCOMPARE(id[2], without.contains("0525") ? 0x00 : 0x01);
    const std::size_t events = id[3], faults = id[4], activity = readU16(id, 5),
                      vehicles = readU16(id, 7), places = readU16(id, 9), gnss = readU16(id, 11),
                      conditions = readU16(id, 13), units = readU16(id, 15);
    std::map<unsigned, std::size_t> expected = {
        {0x0501, 17},
        {0x0520, 143},
        {0x0521, 53},
        {0x0502, 11 * events * 24},
        {0x0503, 2 * faults * 24},
        {0x0504, 4 + activity},
        {0x0505, 2 + vehicles * 48},
        {0x0506, 2 + places * 21},
        {0x0507, 19},
        {0x0508, 46},
        {0x0522, 2 + conditions * 5},
        {0x0523, 2 + units * 10},
        {0x0524, 2 + gnss * 18},
        {0x0526, 2 + places * 5},
        {0x0527, 2 + gnss * 5},
        {0x050E, 4},
    };
    if (efs.contains(0x0525)) {
        const Bytes& v2 = efs.at(0x0525);
        QCOMPARE(v2.size(), std::size_t(10));
        QCOMPARE(readU16(v2, 0), 8u); // length of the following data
        expected[0x0525] = 10;
        expected[0x0528] = 2 + readU16(v2, 2) * std::size_t(17);
        expected[0x0529] = 2 + readU16(v2, 4) * std::size_t(20);
        expected[0x0530] = 2 + readU16(v2, 6) * std::size_t(5);
    }
    for (const QString& fileId : without)
        expected.erase(fileId.toUInt(nullptr, 16));
    for (const unsigned certificate : {0xC100u, 0xC101u, 0xC108u, 0xC109u}) {
        QVERIFY(efs.contains(certificate));
        expected[certificate] = efs.at(certificate).size();
    }
    QCOMPARE(efs.size(), expected.size());
    for (const auto& [fileId, size] : expected)
        QVERIFY2(efs.at(fileId).size() == size, qPrintable(QString::number(fileId, 16)));
    // Every file fits a DDD record: its length FF FF is reserved.
    for (const auto& [fileId, content] : efs)
        QVERIFY(content.size() <= 0xFFFE);

    // Absent EFs answer 6A 82 and leave no trace in the image.
    SimulatedCard card(g2.image, {});
    expectOk(card, selectAppG2);
    for (const QString& fileId : without)
        QCOMPARE(hexOf(card.process(hex(selectEf(fileId.toUInt(nullptr, 16))))),
                 QStringLiteral("6a82"));
    for (const DddRecord& record : g2.image.toDdd())
        QVERIFY(record.kind < kindContentG2 || !without.contains(QStringLiteral("%1").arg(
                                                   record.fileId, 4, 16, QLatin1Char('0'))));
}

// The page draws from DF Tachograph: DF Tachograph_G2 tells of the same driver and days.
void TestSimulator::gen2SameDriverAndDaysAsFirstGeneration()
{
    SyntheticOptions options;
    options.now = 1'700'000'000; // Tuesday 2023-11-14
    options.days = 14;
    Gen2Card g2(Curve::BrainpoolP256r1, options);
    const auto& g1 = g2.image.efs;
    const auto& efs = g2.image.gen2->efs;
    for (const unsigned fileId : {0x0520u, 0x0521u, 0x0504u, 0x0507u})
        QVERIFY(efs.at(fileId) == g1.at(fileId));

    // Vehicles: the G1 record (31 bytes) is the start of the G2 one (48 bytes, VIN added).
    const Bytes& v1 = g1.at(0x0505);
    const Bytes& v2 = efs.at(0x0505);
    const std::size_t newest = readU16(v2, 0);
    QCOMPARE(newest, std::size_t(readU16(v1, 0)));
    for (std::size_t i = 0; i <= newest; ++i) {
        const Bytes a(v1.begin() + 2 + i * 31, v1.begin() + 2 + i * 31 + 31);
        const Bytes b(v2.begin() + 2 + i * 48, v2.begin() + 2 + i * 48 + 31);
        QCOMPARE(b, a);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(v2.data()) + 2 + i * 48 + 31, 17),
                 QByteArray("XLRTE47MS0E123456"));
    }
    // Places: time, type, country, region and odometer as in G1, then the GNSS place.
    const Bytes& p1 = g1.at(0x0506);
    const Bytes& p2 = efs.at(0x0506);
    QCOMPARE(std::size_t(readU16(p2, 0)), std::size_t(p1[0]));
    for (std::size_t i = 0; i <= p1[0]; ++i) {
        QCOMPARE(Bytes(p2.begin() + 2 + i * 21, p2.begin() + 2 + i * 21 + 10),
                 Bytes(p1.begin() + 1 + i * 10, p1.begin() + 1 + i * 10 + 10));
        QCOMPARE(Bytes(p2.begin() + 2 + i * 21 + 10, p2.begin() + 2 + i * 21 + 14),
                 Bytes(p2.begin() + 2 + i * 21, p2.begin() + 2 + i * 21 + 4)); // GNSS time
    }
    // Two weeks of working days: two Wednesdays into Germany and back.
    const Bytes& crossings = efs.at(0x0528);
    QCOMPARE(readU16(crossings, 0), 3u);
    QCOMPARE(crossings[2], 0x26); // NL left
    QCOMPARE(crossings[3], 0x0D); // D entered
    QCOMPARE(crossings[2 + 17], 0x0D);
    QCOMPARE(crossings[2 + 17 + 1], 0x26);
    QVERIFY(std::all_of(crossings.begin() + 2 + 4 * 17, crossings.end(),
                        [](unsigned char b) { return b == 0; }));
}

// GeoCoordinates are +-DDDMM.M times ten: every position the card holds has minutes below 60 and
// lies around the depot in the Netherlands and the crossing into Germany.
void TestSimulator::gen2CoordinatesAreCoordinates()
{
    SyntheticOptions options;
    options.days = 120;
    Gen2Card g2(Curve::BrainpoolP256r1, options);
    const auto& efs = g2.image.gen2->efs;
    auto degrees = [](const Bytes& ef, std::size_t at) {
        long value = long(ef[at]) << 16 | long(ef[at + 1]) << 8 | ef[at + 2];
        if (value & 0x800000)
            value -= 0x1000000;
        const long magnitude = std::abs(value);
        const long minutesTimesTen = magnitude % 1000;
        return minutesTimesTen < 600 ? double(magnitude / 1000) + minutesTimesTen / 600.0 : -1.0;
    };
    struct Store
    {
        unsigned fileId;
        std::size_t recordSize;
        std::size_t gnssPlaceAt; // offset of the GNSSPlaceRecord in a record
    };
    int positions = 0;
    for (const Store& store : {Store{0x0506, 21, 10}, Store{0x0524, 18, 4}, Store{0x0528, 17, 2},
                               Store{0x0529, 20, 5}}) {
        const Bytes& ef = efs.at(store.fileId);
        for (std::size_t record = 2; record + store.recordSize <= ef.size();
             record += store.recordSize) {
            const std::size_t place = record + store.gnssPlaceAt;
            if (readU16(ef, place) == 0 && readU16(ef, place + 2) == 0)
                continue; // an empty record
            const double latitude = degrees(ef, place + 5);
            const double longitude = degrees(ef, place + 8);
            QVERIFY2(
                latitude >= 51.5 && latitude <= 53.5,
                qPrintable(
                    QStringLiteral("EF %1 latitude %2").arg(store.fileId, 0, 16).arg(latitude)));
            QVERIFY2(
                longitude >= 4.5 && longitude <= 7.5,
                qPrintable(
                    QStringLiteral("EF %1 longitude %2").arg(store.fileId, 0, 16).arg(longitude)));
            ++positions;
        }
    }
    QVERIFY(positions > 300);
    // The depot: 52 deg 05.4' N, 5 deg 07.2' E.
    const Bytes& places = efs.at(0x0506);
    QCOMPARE(hexOf(Bytes(places.begin() + 2 + 15, places.begin() + 2 + 21)),
             QStringLiteral("00cb560013d0"));
}

// --write-ddd is the card: replaying the program's download (select, read in short APDUs, hash
// and sign) gives the same records in the same order, and the signatures verify.
void TestSimulator::gen2WriteDddIsWhatTheCardServes()
{
    SyntheticOptions options;
    options.gen2Without = {0x0527};
    Gen2Card g2(Curve::NistP384, options);
    const std::vector<DddRecord> written = g2.image.toDdd();
    const auto signKey = cardSignKey(g2.gen2Chain.rootCertificate, g2.image.gen2->efs);
    QVERIFY(signKey);

    // The first-generation part is the first-generation card's file, record for record.
    CardImage g1Only = g2.image;
    g1Only.gen2.reset();
    std::vector<DddRecord> g1Records = g1Only.toDdd();
    g1Records.pop_back(); // its EF Card_Download, which comes at the very end
    QVERIFY(written.size() > g1Records.size());
    for (std::size_t i = 0; i < g1Records.size(); ++i) {
        QCOMPARE(written[i].fileId, g1Records[i].fileId);
        QCOMPARE(written[i].kind, g1Records[i].kind);
        if (g1Records[i].kind == kindContent)
            QCOMPARE(written[i].value, g1Records[i].value);
    }

    SimulatedCard card(g2.image, {});
    std::vector<DddRecord> served;
    for (const DownloadEntry& entry : downloadOrder()) {
        if (entry.fileId == 0x0501)
            expectOk(card, selectApp);
        expectOk(card, selectEf(entry.fileId));
        const std::size_t size = g2.image.efs.at(entry.fileId).size();
        served.push_back({entry.fileId, kindContent, readSelected(card, size)});
        if (entry.isSigned)
            served.push_back({entry.fileId, kindSignature, signSelected(card)});
    }
    expectOk(card, selectAppG2);
    for (const DownloadEntry& entry : downloadOrderG2()) {
        const Bytes answer = card.process(hex(selectEf(entry.fileId)));
        if (hexOf(answer) == QLatin1String("6a82"))
            continue; // an "if present" EF this card lacks
        QCOMPARE(hexOf(answer), QStringLiteral("9000"));
        const std::size_t size = g2.image.gen2->efs.at(entry.fileId).size();
        served.push_back({entry.fileId, kindContentG2, readSelected(card, size)});
        if (entry.isSigned)
            served.push_back({entry.fileId, kindSignatureG2, signSelected(card)});
    }
    // Then the EFs the download leaves alone: both EF Card_Download and the authentication
    // certificate.
    QCOMPARE(written.size(), served.size() + 3);
    QStringList tail;
    for (std::size_t i = served.size(); i < written.size(); ++i)
        tail << QStringLiteral("%1/%2")
                    .arg(written[i].fileId, 4, 16, QLatin1Char('0'))
                    .arg(written[i].kind);
    QCOMPARE(tail, QStringList({"050e/0", "050e/2", "c100/2"}));

    int g2Signatures = 0;
    for (std::size_t i = 0; i < served.size(); ++i) {
        QCOMPARE(written[i].fileId, served[i].fileId);
        QCOMPARE(written[i].kind, served[i].kind);
        if (served[i].kind == kindSignatureG2) {
            // ECDSA draws a fresh nonce each time: both verify, the bytes need not match.
            QCOMPARE(written[i].value.size(), std::size_t(96));
            QVERIFY(CardChecks::verifyEcSignature(*signKey, served[i - 1].value, served[i].value));
            QVERIFY(
                CardChecks::verifyEcSignature(*signKey, written[i - 1].value, written[i].value));
            ++g2Signatures;
        } else if (served[i].kind != kindSignature) {
            QCOMPARE(written[i].value, served[i].value);
        }
    }
    QCOMPARE(g2Signatures, 18); // 19 signed EFs, GNSS_Places_Authentication left out
}

// A second-generation file played with --ddd answers with its own records in both DFs, and
// writes them back unchanged.
void TestSimulator::gen2DddRoundTrip()
{
    SyntheticOptions options;
    options.days = 5;
    Gen2Card g2(Curve::BrainpoolP384r1, options);
    const Bytes file = serializeDdd(g2.image.toDdd());
    CardImage loaded = CardImage::fromDdd(parseDdd(file));
    QVERIFY(loaded.gen2);
    QVERIFY(!loaded.gen2->signingKey);
    QCOMPARE(loaded.gen2->efs, g2.image.gen2->efs);
    QCOMPARE(serializeDdd(loaded.toDdd()), file);

    const std::vector<DddRecord> records = parseDdd(file);
    auto storedSignature = [&](unsigned fileId) {
        for (const DddRecord& r : records) {
            if (r.fileId == fileId && r.kind == kindSignatureG2)
                return r.value;
        }
        return Bytes();
    };
    SimulatedCard card(loaded, {});
    expectOk(card, selectAppG2);
    expectOk(card, selectEf(0x0524));
    QCOMPARE(signSelected(card), storedSignature(0x0524));
    // Unsigned in the file: the card has no signature to give.
    expectOk(card, selectEf(0xC101));
    expectOk(card, QStringLiteral("802a9000"));
    QCOMPARE(hexOf(card.process(hex("002a9e9a00"))), QStringLiteral("6a88"));
    // DF Tachograph still answers with its RSA signatures.
    expectOk(card, selectApp);
    expectOk(card, selectEf(0x0520));
    QCOMPARE(signSelected(card).size(), std::size_t(128));

    // A G2 signature needs its content in DF Tachograph_G2, not in DF Tachograph.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             CardImage::fromDdd({{0x0520, kindContent, pattern(143)},
                                                 {0x0520, kindSignatureG2, Bytes(64, 1)}}));
    // A file without G2 records plays a first-generation card.
    QVERIFY(!CardImage::fromDdd({{0x0520, kindContent, pattern(143)}}).gen2);
}

// The program's own run: --offline --gen2 writes the card image and the root certificate of the
// same run, and the file verifies with that root.
void TestSimulator::gen2OfflineFilesVerifyWithRoot_data()
{
    QTest::addColumn<bool>("explicitName");
    QTest::newRow("--write-root-g2 FILE") << true;
    QTest::newRow("--write-root FILE writes FILE.g2") << false;
}

void TestSimulator::gen2OfflineFilesVerifyWithRoot()
{
    QFETCH(bool, explicitName);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ddd = dir.filePath(QStringLiteral("card.ddd"));
    const QString root = dir.filePath(QStringLiteral("root.bin"));
    const QString rootG2 =
        explicitName ? dir.filePath(QStringLiteral("root-g2.cvc")) : root + QStringLiteral(".g2");
    QStringList arguments = {"--synthetic",
                             "--gen2",
                             "--curve",
                             "brainpoolP512r1",
                             "--gen2-without",
                             "0530",
                             "--offline",
                             "--write-ddd",
                             ddd,
                             "--write-root",
                             root};
    if (explicitName)
        arguments << "--write-root-g2" << rootG2;
    QProcess sim;
    sim.start(QStringLiteral(TACHOCARD_SIM_PATH), arguments);
    QVERIFY(sim.waitForFinished(30000));
    QCOMPARE(sim.exitCode(), 0);
    QCOMPARE(QFileInfo(root).size(), qint64(144));
    const std::vector<DddRecord> records = parseDdd(readFile(ddd.toStdString()));
    std::map<unsigned, Bytes> efs;
    for (const DddRecord& r : records) {
        if (r.kind == kindContentG2)
            efs[r.fileId] = r.value;
    }
    QVERIFY(!efs.contains(0x0530));
    const auto signKey = cardSignKey(readFile(rootG2.toStdString()), efs);
    QVERIFY(signKey);
    int verified = 0;
    for (std::size_t i = 1; i < records.size(); ++i) {
        if (records[i].kind != kindSignatureG2)
            continue;
        QCOMPARE(records[i].value.size(), std::size_t(128));
        QVERIFY(CardChecks::verifyEcSignature(*signKey, records[i - 1].value, records[i].value));
        ++verified;
    }
    QCOMPARE(verified, 18);
}

// A file longer than 32 KiB: offsets up to 7FFF in P1-P2, beyond in the odd instruction's
// offset object, the whole file comes back (T=1 and T=0 alike).
void TestSimulator::gen2ReadsPast7fff()
{
    SyntheticOptions options;
    options.gen2Sizes.set("loads=3276");
    options.days = 20;
    Gen2Card g2(Curve::BrainpoolP256r1, options);
    const Bytes& content = g2.image.gen2->efs.at(0x0529);
    QCOMPARE(content.size(), std::size_t(65522));
    for (const bool t0 : {false, true}) {
        SimulatedCard card(g2.image, {t0, {}});
        auto exchange = [&](const QString& command) {
            Bytes answer = card.process(hex(command));
            Bytes data;
            while (answer.size() == 2 && answer[0] == 0x61) {
                answer = card.process(
                    hex(QStringLiteral("00c00000%1").arg(answer[1], 2, 16, QLatin1Char('0'))));
                data.insert(data.end(), answer.begin(), answer.end() - 2);
                if (answer[answer.size() - 2] == 0x90)
                    return data;
            }
            if (answer.size() < 2 || answer[answer.size() - 2] != 0x90)
                throw std::runtime_error("card answered " + toHex(answer));
            return Bytes(answer.begin(), answer.end() - 2);
        };
        exchange(selectAppG2);
        exchange(selectEf(0x0529));
        Bytes read;
        while (read.size() < content.size()) {
            const std::size_t offset = read.size();
            const std::size_t chunk = std::min<std::size_t>(200, content.size() - offset);
            if (offset <= 0x7FFF) {
                const Bytes part = exchange(QStringLiteral("00b0%1%2")
                                                .arg(offset, 4, 16, QLatin1Char('0'))
                                                .arg(chunk, 2, 16, QLatin1Char('0')));
                read.insert(read.end(), part.begin(), part.end());
            } else {
                const Bytes part = exchange(QStringLiteral("00b1000004 5402%1%2")
                                                .arg(offset, 4, 16, QLatin1Char('0'))
                                                .arg(chunk, 2, 16, QLatin1Char('0')));
                const std::size_t header = part.size() > 1 && part[1] == 0x81 ? 3 : 2;
                QCOMPARE(part[0], 0x53);
                QCOMPARE(part.size() - header, chunk);
                read.insert(read.end(), part.begin() + static_cast<std::ptrdiff_t>(header),
                            part.end());
            }
        }
        QVERIFY(read == content);
    }
}

void TestSimulator::tlvLengths_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("header");
    QTest::newRow("short form") << 127 << "5f377f";
    QTest::newRow("one length byte") << 128 << "5f378180";
    QTest::newRow("largest one-byte length") << 255 << "5f3781ff";
    QTest::newRow("two length bytes") << 256 << "5f37820100";
}

void TestSimulator::tlvLengths()
{
    QFETCH(int, length);
    QFETCH(QString, header);
    const Bytes encoded = tlv(0x5F37, Bytes(static_cast<std::size_t>(length), 0xAA));
    QCOMPARE(hexOf(Bytes(encoded.begin(), encoded.end() - length)), header);
}

QTEST_GUILESS_MAIN(TestSimulator)
#include "test_simulator.moc"
