// The card path: what the card layer downloads from the simulated card decodes completely, and
// the decoder names the driver as the card layer's identification does.

#include "fixtures.h"

#include <cardtext/cardtext.h>
#include <ddd/document.h>
#include <fakepcsc.h>
#include <tvxcard/tvxcard.h>

#include <card.h>

#include <QtTest>

#include <iostream>
#include <sstream>

namespace {

const char* const kReader = "Fake Reader 00 00";

struct Download
{
    std::vector<unsigned char> ddd;
    tvxcard::DriverID id;
};

Download downloadThroughCardLayer(tachosim::CardImage& image)
{
    auto simulated = std::make_shared<tachosim::SimulatedCard>(image, tachosim::CardBehaviour{});
    fakepcsc::reset();
    fakepcsc::addReader(kReader);
    fakepcsc::insertCard(
        kReader, simulated->atr(),
        std::make_shared<fakepcsc::FunctionCard>(
            [simulated](const fakepcsc::Bytes& command) { return simulated->process(command); }));
    // The card layer prints the ATR and one line per EF; keep the test output readable.
    std::ostringstream sink;
    auto* out = std::cout.rdbuf(sink.rdbuf());
    auto* err = std::cerr.rdbuf(sink.rdbuf());
    auto context = std::make_shared<pcsc_cpp::Context>();
    tvxcard::DriverCard card(
        std::make_unique<pcsc_cpp::SmartCard>(context, kReader, simulated->atr()));
    Download result{card.downloadESMData(), card.downloadDriverID()};
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    return result;
}

} // namespace

class TestDecoderCardPath final : public QObject
{
    Q_OBJECT

private slots:
    void cardDownloadDecodes_data()
    {
        QTest::addColumn<QString>("surname");
        QTest::addColumn<QString>("firstNames");
        QTest::addColumn<QString>("cardNumber");
        QTest::addColumn<int>("days");

        QTest::newRow("synthetic driver") << "Van Dam"
                                          << "Jan"
                                          << "NL12345678901201" << 28;
        QTest::newRow("names of several words, no days") << "de Vries"
                                                         << "Jan Pieter"
                                                         << "NL00000000000100" << 0;
        QTest::newRow("Latin-1 names, a full ring")
            << u"Müller-Lüdenscheidt"_qs << u"Jörg"_qs << "NL99999999999999" << 900;
    }

    void cardDownloadDecodes()
    {
        QFETCH(QString, surname);
        QFETCH(QString, firstNames);
        QFETCH(QString, cardNumber);
        QFETCH(int, days);
        tachosim::SyntheticOptions options;
        options.surname = surname.toStdString();
        options.firstNames = firstNames.toStdString();
        options.cardNumber = cardNumber.toStdString();
        options.days = days;
        options.now = fixtures::kNow;
        tachosim::CardImage image = tachosim::buildSyntheticCard(options, fixtures::chain());
        const Download download = downloadThroughCardLayer(image);

        const ddd::Document document =
            ddd::decode(download.ddd, ddd::DecodeOptions{true, {fixtures::rootKey()}});
        QVERIFY(document.warnings.empty());
        QVERIFY(document.verification.allValid());
        // Every EF the card layer downloads has its block.
        const std::vector<std::uint16_t> downloaded = {0x0002, 0x0005, 0x0501, 0xC100, 0xC108,
                                                       0x0520, 0x0521, 0x0502, 0x0503, 0x0504,
                                                       0x0505, 0x0506, 0x0507, 0x0508, 0x0522};
        QCOMPARE(document.fileIds, downloaded);
        QCOMPARE(document.blocks.size(), downloaded.size());

        // The card layer keeps the card's bytes (ISO/IEC 8859-1 here) and folds spaces; the
        // decoder gives UTF-8.
        auto cardLayerText = [](const std::string& latin1) {
            return QString::fromStdString(
                decodeCardText(1, std::vector<unsigned char>(latin1.begin(), latin1.end())));
        };
        QVERIFY(document.holder);
        QCOMPARE(QString::fromStdString(document.holder->surname),
                 cardLayerText(download.id.getSurnames()));
        QCOMPARE(QString::fromStdString(document.holder->firstNames),
                 cardLayerText(download.id.getPrenames()));
        QCOMPARE(QString::fromStdString(document.holder->surname), surname);
        QCOMPARE(QString::fromStdString(document.holder->firstNames), firstNames);
        QCOMPARE(document.holder->cardNumber, download.id.getCardNum());
        QCOMPARE(QString::fromStdString(document.holder->cardNumber), cardNumber);
    }

    void secondGenerationDownloadDecodes_data()
    {
        QTest::addColumn<int>("curve");
        QTest::addColumn<bool>("minimal");
        QTest::newRow("brainpoolP256r1") << int(tachosim::Curve::BrainpoolP256r1) << false;
        QTest::newRow("NIST P-521, without the V2 EFs") << int(tachosim::Curve::NistP521) << true;
    }
    void secondGenerationDownloadDecodes()
    {
        QFETCH(int, curve);
        QFETCH(bool, minimal);
        const tachosim::Gen2TestChain chainG2 =
            tachosim::Gen2TestChain::generate(tachosim::Curve(curve), fixtures::kNow);
        tachosim::SyntheticOptions options;
        options.now = fixtures::kNow;
        if (minimal)
            options.gen2Without = tachosim::optionalGen2Efs();
        tachosim::CardImage image =
            tachosim::buildSyntheticCard(options, fixtures::chain(), chainG2);
        const Download download = downloadThroughCardLayer(image);

        const ddd::Document document = ddd::decode(
            download.ddd, ddd::DecodeOptions{true, {fixtures::rootKey(), chainG2.rootCertificate}});
        std::string warnings;
        for (const std::string& warning : document.warnings)
            warnings += warning + "\n";
        QVERIFY2(document.warnings.empty(), warnings.c_str());
        QVERIFY(document.secondGeneration);
        QVERIFY(document.allValid());
        QCOMPARE(document.verificationG2.linkCertificate, ddd::Verdict::Valid);
        // The download holds the signed EFs and the certificates, not EF Card_Download.
        std::vector<std::uint16_t> expected = {0x0501, 0x0520, 0x0521, 0x0502, 0x0503,
                                               0x0504, 0x0505, 0x0506, 0x0507, 0x0508,
                                               0x0522, 0x0523, 0x0524, 0xC101, 0xC108};
        if (!minimal)
            expected.insert(expected.end(), {0x0525, 0x0526, 0x0527, 0x0528, 0x0529, 0x0530});
        std::vector<std::uint16_t> found = document.fileIdsG2;
        std::erase(found, std::uint16_t(0xC109));
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(found, expected);
        QCOMPARE(document.verificationG2.signatures.size(), minimal ? 13u : 19u);
    }
};

QTEST_GUILESS_MAIN(TestDecoderCardPath)
#include "test_decoder_cardpath.moc"
