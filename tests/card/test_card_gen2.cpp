// The second-generation application (DF Tachograph_G2) of a driver card against the fake
// service: recognition, the download of both applications, the EFs a card may lack, the
// signature of each curve, the largest EFs and the stamp in both DFs.

#include "cardtest.h"

#include <QtTest>

#include <algorithm>

using fakepcsc::Bytes;
using tvxcard::DriverCard;

namespace {

struct Gen2Download
{
    std::shared_ptr<fakepcsc::FileSystemCard> card;
    std::unique_ptr<DriverCard> driverCard;
};

Gen2Download connectGen2Card(fakepcsc::Gen2Content const& gen2 = {},
                             fakepcsc::DriverCardContent const& content = {})
{
    Gen2Download download;
    download.card = fakepcsc::makeGen2DriverCard(content, gen2);
    insertOnly(download.card);
    StreamCapture out(std::cout);
    download.driverCard = std::make_unique<DriverCard>(connectCard());
    return download;
}

// The file a first-generation card with the same first-generation content gives.
Bytes firstGenerationFile(fakepcsc::DriverCardContent const& content = {})
{
    insertOnly(fakepcsc::makeDriverCard(content));
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    DriverCard card(connectCard());
    return card.downloadESMData();
}

Bytes download(Gen2Download& download, int* progressCalls = nullptr)
{
    StreamCapture err(std::cerr);
    return download.driverCard->downloadESMData([progressCalls] {
        if (progressCalls) {
            ++*progressCalls;
        }
    });
}

QStringList sentSince(std::size_t first)
{
    QStringList sent;
    auto const all = fakepcsc::transmitted();
    for (std::size_t i = first; i < all.size(); ++i) {
        sent << QString::fromLatin1(toHex(all[i]));
    }
    return sent;
}

QString const SELECT_G1 = "00a4040c06ff544143484f";
QString const SELECT_G2 = "00a4040c06ff534d524454";

// Every record of DF Tachograph_G2 in `ddd` (the records after the first-generation ones) must
// be the card's EF, or the card's signature of the EF before it, in the download's order.
void checkGen2Records(std::vector<Record> const& gen2Records, fakepcsc::FileSystemCard const& card,
                      fakepcsc::Gen2Content const& gen2)
{
    Bytes const aid = fakepcsc::tachographG2Aid();
    std::size_t at = 0;
    for (auto const& [fileId, length] : fakepcsc::gen2DownloadedFiles(gen2)) {
        QString const name = QString::fromLatin1(toHex(fileId));
        QVERIFY2(at < gen2Records.size(), qPrintable(name));
        Record const& data = gen2Records[at++];
        QCOMPARE(toHex(data.fileId), toHex(fileId));
        QCOMPARE(data.kind, 2);
        QCOMPARE(data.value.size(), length);
        Bytes const content = card.file(aid, fileId);
        QVERIFY2(std::equal(data.value.begin(), data.value.end(), content.begin()),
                 qPrintable(name));
        if (fileId[0] == 0xC1) {
            continue; // certificates are not signed
        }
        QVERIFY2(at < gen2Records.size(), qPrintable(name));
        Record const& signature = gen2Records[at++];
        QCOMPARE(toHex(signature.fileId), toHex(fileId));
        QCOMPARE(signature.kind, 3);
        QVERIFY2(signature.value ==
                     fakepcsc::FileSystemCard::signatureFor(content, gen2.signatureLength),
                 qPrintable(name));
    }
    QCOMPARE(at, gen2Records.size());
}

// The records after the first `count` ones.
std::vector<Record> after(std::vector<Record> const& all, std::size_t count)
{
    return std::vector<Record>(all.begin() + long(std::min(count, all.size())), all.end());
}

constexpr std::size_t G1_RECORDS = 26;

} // namespace

class TestCardGen2 final : public QObject
{
    Q_OBJECT

private slots:
    void entryInfo()
    {
        // 12 events and 24 faults per type, activity 13776, 200 vehicles, 112 places, 336 GNSS
        // places, 56 specific conditions, 200 vehicle units.
        auto const info = tvxcard::parseGen2EntryInfo(bytes(QByteArray("01"
                                                                       "0100"
                                                                       "0c"
                                                                       "18"
                                                                       "35d0"
                                                                       "00c8"
                                                                       "0070"
                                                                       "0150"
                                                                       "0038"
                                                                       "00c8")));
        QCOMPARE(info.eventsDataLength, 11UL * 12 * 24);
        QCOMPARE(info.faultsDataLength, 2UL * 24 * 24);
        QCOMPARE(info.driverActivityDataLength, 13780UL);
        QCOMPARE(info.vehiclesUsedLength, 2UL + 200 * 48);
        QCOMPARE(info.placesLength, 2UL + 112 * 21);
        QCOMPARE(info.gnssPlacesLength, 2UL + 336 * 18);
        QCOMPARE(info.specificConditionsLength, 2UL + 56 * 5);
        QCOMPARE(info.vehicleUnitsUsedLength, 2UL + 200 * 10);
        QCOMPARE(info.placesAuthenticationLength, 2UL + 112 * 5);
        QCOMPARE(info.gnssPlacesAuthenticationLength, 2UL + 336 * 5);

        auto const largest = tvxcard::parseGen2EntryInfo(Bytes(17, 0xFF));
        QCOMPARE(largest.eventsDataLength, 11UL * 255 * 24);
        QCOMPARE(largest.driverActivityDataLength, 65539UL);
        QCOMPARE(largest.vehiclesUsedLength, 2UL + 65535UL * 48);

        // The first generation's 10 bytes, or one too many.
        for (std::size_t size : {std::size_t(10), std::size_t(16), std::size_t(18)}) {
            QCOMPARE(thrownClass([&] { tvxcard::parseGen2EntryInfo(Bytes(size, 0)); }),
                     QString("runtime_error"));
        }
    }

    void v2EntryInfo_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("border"); // -1: refused
        QTest::addColumn<int>("loadUnload");
        QTest::addColumn<int>("loadType");
        QTest::newRow("10 bytes") << QByteArray("0008044c065801500bb8") << 1100 << 1624 << 336;
        QTest::newRow("longer, as a later version may be")
            << QByteArray("000a00010002000300040506") << 1 << 2 << 3;
        QTest::newRow("no records") << QByteArray("00080000000000000000") << 0 << 0 << 0;
        QTest::newRow("states 7 following bytes")
            << QByteArray("000700010002000300") << -1 << 0 << 0;
        QTest::newRow("states 256 following bytes") << QByteArray("0100") << -1 << 0 << 0;
        QTest::newRow("shorter than it states") << QByteArray("0008000100020003") << -1 << 0 << 0;
        QTest::newRow("longer than it states")
            << QByteArray("00080001000200030004ff") << -1 << 0 << 0;
        QTest::newRow("one byte") << QByteArray("00") << -1 << 0 << 0;
    }
    void v2EntryInfo()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, border);
        QFETCH(int, loadUnload);
        QFETCH(int, loadType);
        if (border < 0) {
            QCOMPARE(thrownClass([&] { tvxcard::parseGen2V2EntryInfo(bytes(content)); }),
                     QString("runtime_error"));
            return;
        }
        auto const info = tvxcard::parseGen2V2EntryInfo(bytes(content));
        QCOMPARE(int(info.noOfBorderCrossingRecords), border);
        QCOMPARE(info.borderCrossingsLength, 2UL + 17UL * border);
        QCOMPARE(info.loadUnloadOperationsLength, 2UL + 20UL * loadUnload);
        QCOMPARE(info.loadTypeEntriesLength, 2UL + 5UL * loadType);
    }

    // A first-generation card is asked once, with one command, and keeps DF Tachograph.
    void firstGenerationCardIsRecognised()
    {
        insertOnly(fakepcsc::makeDriverCard({}));
        StreamCapture out(std::cout);
        DriverCard card(connectCard());
        fakepcsc::clearTransmitted();
        QVERIFY(!card.isSecondGeneration());
        QCOMPARE(card.downloadSteps(), DriverCard::DOWNLOAD_STEPS);
        QCOMPARE(sentSince(0), QStringList{SELECT_G2});
        QCOMPARE(card.downloadDriverID().getSurnames(), std::string("Mustermann"));
        QCOMPARE(thrownClass([&] { card.readSecondGenerationLastDownloadTime(); }),
                 QString("logic_error"));
        QCOMPARE(thrownClass([&] {
                     card.updateSecondGenerationLastDownloadTime(std::chrono::system_clock::now());
                 }),
                 QString("logic_error"));
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
    }

    // However an older card refuses the unknown application, it stays a first-generation card
    // and gives its file as before; a card that is gone is an error.
    void probeAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("logged"); // anything but "not found" leaves a trace
        QTest::newRow("file not found") << QByteArray("6a82") << false;
        QTest::newRow("wrong parameters") << QByteArray("6a86") << true;
        QTest::newRow("instruction not supported") << QByteArray("6d00") << true;
        QTest::newRow("class not supported") << QByteArray("6e00") << true;
        QTest::newRow("no precise diagnosis") << QByteArray("6f00") << true;
    }
    void probeAnswers()
    {
        Bytes const g1File = firstGenerationFile();
        QFETCH(QByteArray, answer);
        QFETCH(bool, logged);
        auto card = fakepcsc::makeDriverCard({});
        card->overrideAnswer(bytes(SELECT_G2.toLatin1()), bytes(answer), 1);
        insertOnly(card);
        StreamCapture out(std::cout);
        StreamCapture err(std::cerr);
        DriverCard driverCard(connectCard());
        int calls = 0;
        Bytes const ddd = driverCard.downloadESMData([&] { ++calls; });
        QVERIFY(ddd == g1File);
        QCOMPARE(calls, DriverCard::DOWNLOAD_STEPS);
        QVERIFY(!driverCard.isSecondGeneration());
        QCOMPARE(err.text().find("DF ff534d524454 taken as absent") != std::string::npos, logged);
    }

    void cardPulledAtTheProbe()
    {
        insertOnly(fakepcsc::makeDriverCard({}));
        StreamCapture out(std::cout);
        DriverCard driverCard(connectCard());
        fakepcsc::injectResult(fakepcsc::Call::Transmit, fakepcsc::rc::REMOVED_CARD);
        QCOMPARE(thrownClass([&] { driverCard.isSecondGeneration(); }),
                 QString("ScardCardRemovedError"));
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
    }

    void secondGenerationCardIsRecognised()
    {
        Gen2Download card = connectGen2Card();
        fakepcsc::clearTransmitted();
        QVERIFY(card.driverCard->isSecondGeneration());
        QCOMPARE(card.driverCard->downloadSteps(), DriverCard::DOWNLOAD_STEPS_SECOND_GENERATION);
        QCOMPARE(sentSince(0), (QStringList{SELECT_G2, SELECT_G1}));
        // DF Tachograph is selected: the names come from the first-generation EF.
        QCOMPARE(card.driverCard->downloadDriverID().getSurnames(), std::string("Mustermann"));
    }

    // The whole file: the first-generation records exactly as a first-generation card gives
    // them, then every EF of DF Tachograph_G2 with the signature of the card's curve.
    void fullDownload_data()
    {
        QTest::addColumn<int>("signatureLength");
        QTest::addColumn<bool>("viaGetResponse");
        QTest::addColumn<bool>("version2");
        QTest::newRow("brainpoolP256r1 / P-256: 64 bytes") << 64 << false << true;
        QTest::newRow("brainpoolP384r1 / P-384: 96 bytes") << 96 << false << true;
        QTest::newRow("brainpoolP512r1: 128 bytes") << 128 << false << true;
        QTest::newRow("P-521: 132 bytes") << 132 << false << true;
        QTest::newRow("132 bytes through GET RESPONSE") << 132 << true << true;
        QTest::newRow("card structure version 1") << 64 << false << false;
    }
    void fullDownload()
    {
        QFETCH(int, signatureLength);
        QFETCH(bool, viaGetResponse);
        QFETCH(bool, version2);
        fakepcsc::Gen2Content gen2;
        gen2.signatureLength = std::size_t(signatureLength);
        gen2.version2 = version2;
        Bytes const g1File = firstGenerationFile();

        Gen2Download card = connectGen2Card(gen2);
        card.card->setSignatureViaGetResponse(viaGetResponse);
        int progressCalls = 0;
        fakepcsc::clearTransmitted();
        Bytes const ddd = download(card, &progressCalls);

        QCOMPARE(progressCalls, DriverCard::DOWNLOAD_STEPS_SECOND_GENERATION);
        QCOMPARE(progressCalls, card.driverCard->downloadSteps());
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
        QVERIFY(ddd.size() > g1File.size());
        QVERIFY(Bytes(ddd.begin(), ddd.begin() + long(g1File.size())) == g1File);
        auto const parsed = records(ddd);
        QVERIFY(!parsed.empty());
        checkGen2Records(after(parsed, G1_RECORDS), *card.card, gen2);
        // Nothing of EF Card_Download or the authentication certificate.
        for (Record const& record : parsed) {
            QVERIFY(toHex(record.fileId) != "050e");
            QVERIFY(toHex(record.fileId) != "c100" || record.kind < 2);
        }
        // The optional EFs are asked for only on a card that counts them.
        QStringList const sent = sentSince(0);
        QCOMPARE(sent.contains("00a4020c020528"), version2);
        QCOMPARE(sent.contains("00a4020c020526"), version2);
        // DF Tachograph selected again at the end.
        QCOMPARE(sent.last(), SELECT_G1);
    }

    // The exact commands of DF Tachograph_G2 for a small card (one READ BINARY per EF).
    void commandSequence()
    {
        fakepcsc::Gen2Content gen2;
        gen2.eventsPerType = 0;
        gen2.faultsPerType = 1;
        gen2.activityStructureLength = 100;
        gen2.vehicleRecords = 2;
        gen2.placeRecords = 3;
        gen2.gnssRecords = 4;
        gen2.specificConditionRecords = 5;
        gen2.vehicleUnitRecords = 6;
        gen2.borderCrossingRecords = 7;
        gen2.loadUnloadRecords = 8;
        gen2.loadTypeEntryRecords = 9;
        gen2.cardSignCertificateLength = 204;
        gen2.caCertificateLength = 341;
        gen2.linkCertificateLength = 100;
        Gen2Download card = connectGen2Card(gen2);
        card.card->setSelectable(fakepcsc::tachographG2Aid(), {0x05, 0x28}, false);
        QVERIFY(card.driverCard->isSecondGeneration());
        fakepcsc::clearTransmitted();
        download(card);
        QStringList const sent = sentSince(0);
        int const start = int(sent.lastIndexOf(SELECT_G2));
        QVERIFY(start > 0);

        auto const signedEf = [](QString const& fid, QStringList reads) {
            return QStringList{"00a4020c02" + fid, "802a9000"} + reads + QStringList{"002a9e9a00"};
        };
        QStringList expected{SELECT_G2, "00a4020c020501", "00b0000011"};
        expected << signedEf("0501", {"00b0000011"});
        expected << "00a4020c020525"
                 << "00b0000002"
                 << "802a9000"
                 << "00b000000a"
                 << "002a9e9a00";
        expected << "00a4020c02c101"
                 << "00b0000004"
                 << "00b00004c8"; // 7f2181c8
        expected << "00a4020c02c108"
                 << "00b0000004"
                 << "00b0000401"
                 << "00b00005ff"
                 << "00b0010451"; // 7f820150
        expected << "00a4020c02c109"
                 << "00b0000004"
                 << "00b0000460"; // 7f2161
        expected << signedEf("0520", {"00b000008f"}) << signedEf("0521", {"00b0000035"});
        expected << signedEf("0502", {}) << signedEf("0503", {"00b0000030"});
        expected << signedEf("0504", {"00b0000068"}) << signedEf("0505", {"00b0000062"});
        expected << signedEf("0506", {"00b0000041"}) << signedEf("0507", {"00b0000013"});
        expected << signedEf("0508", {"00b000002e"}) << signedEf("0522", {"00b000001b"});
        expected << signedEf("0523", {"00b000003e"}) << signedEf("0524", {"00b000004a"});
        expected << signedEf("0526", {"00b0000011"}) << signedEf("0527", {"00b0000016"});
        expected << "00a4020c020528"; // 6A 82: left out
        expected << signedEf("0529", {"00b00000a2"}) << signedEf("0530", {"00b000002f"});
        expected << SELECT_G1;
        QCOMPARE(sent.mid(start), expected);
    }

    // An EF the card may lack and does not hold leaves no trace; the rest is complete.
    void optionalEfAbsent_data()
    {
        QTest::addColumn<QByteArray>("fileId");
        QTest::newRow("Places_Authentication") << QByteArray("0526");
        QTest::newRow("GNSS_Places_Authentication") << QByteArray("0527");
        QTest::newRow("Border_Crossings") << QByteArray("0528");
        QTest::newRow("Load_Unload_Operations") << QByteArray("0529");
        QTest::newRow("Load_Type_Entries") << QByteArray("0530");
    }
    void optionalEfAbsent()
    {
        QFETCH(QByteArray, fileId);
        Gen2Download card = connectGen2Card();
        card.card->setSelectable(fakepcsc::tachographG2Aid(), bytes(fileId), false);
        int progressCalls = 0;
        std::string log;
        Bytes ddd;
        {
            StreamCapture err(std::cerr);
            ddd = card.driverCard->downloadESMData([&] { ++progressCalls; });
            log = err.text();
        }
        QCOMPARE(progressCalls, DriverCard::DOWNLOAD_STEPS_SECOND_GENERATION);
        auto const parsed = records(ddd);
        std::vector<Record> const gen2Records = after(parsed, G1_RECORDS);
        QCOMPARE(gen2Records.size(), std::size_t(2 * 19 + 3 - 2));
        for (Record const& record : gen2Records) {
            QVERIFY(toHex(record.fileId) != fileId);
        }
        QVERIFY(log.find("0x" + fileId.toStdString()) == std::string::npos);
        // A mandatory EF beside it is there with its signature.
        auto const places = std::find_if(gen2Records.begin(), gen2Records.end(),
                                         [](Record const& r) { return toHex(r.fileId) == "0524"; });
        QVERIFY(places != gen2Records.end());
    }

    // EF Link_Certificate keeps its default content until a root change: the download stores what
    // the card holds instead of failing; the other certificates must be certificates.
    void linkCertificateWithoutCertificateIsStoredAsHeld_data()
    {
        QTest::addColumn<unsigned char>("fill");
        QTest::newRow("zeros") << static_cast<unsigned char>(0x00);
        QTest::newRow("FF") << static_cast<unsigned char>(0xFF);
    }
    void linkCertificateWithoutCertificateIsStoredAsHeld()
    {
        QFETCH(unsigned char, fill);
        fakepcsc::Gen2Content const gen2;
        Gen2Download card = connectGen2Card(gen2);
        Bytes const defaultContent(gen2.certificateEfLength, fill);
        card.card->setFile(fakepcsc::tachographG2Aid(), {0xC1, 0x09}, defaultContent);
        Bytes const ddd = download(card);

        auto const parsed = records(ddd);
        auto const link = std::find_if(parsed.begin(), parsed.end(),
                                       [](Record const& r) { return toHex(r.fileId) == "c109"; });
        QVERIFY(link != parsed.end());
        QCOMPARE(link->kind, 2);
        QVERIFY(link->value ==
                Bytes(defaultContent.begin(),
                      defaultContent.begin() + long(tvxcard::esm::MIN_CERTIFICATE_EF_LENGTH)));
        // Everything after it is there as usual: the signed EFs follow.
        QCOMPARE(toHex((link + 1)->fileId), QByteArray("0520"));
        QCOMPARE(toHex(parsed.back().fileId).left(2), QByteArray("05"));
    }

    // Anything but "not found" for an optional EF, and any failure elsewhere, ends the download
    // with nothing, the transaction closed and DF Tachograph selected again.
    void failuresAbortTheDownload_data()
    {
        QTest::addColumn<QByteArray>("commandPrefix");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("times"); // answers overridden from the first match on
        QTest::addColumn<QString>("expectedMessage");
        QTest::newRow("optional EF: security status not satisfied")
            << QByteArray("00a4020c020529") << QByteArray("6982") << 1
            << "pcsc_cpp_tvx::fs::selectEFUnderDF(): Failed to select EF 0529: Smartcard "
               "returned error (SW1: 0x69, SW2: 0x82, bytes: 6982)";
        QTest::newRow("mandatory EF missing")
            << QByteArray("00a4020c020523") << QByteArray("6a82") << 1
            << "pcsc_cpp_tvx::fs::selectEFUnderDF(): Failed to select EF: Smartcard returned "
               "error (SW1: 0x6a, SW2: 0x82, bytes: 6a82)";
        QTest::newRow("certificate missing")
            << QByteArray("00a4020c02c109") << QByteArray("6a82") << 1
            << "pcsc_cpp_tvx::fs::selectEFUnderDF(): Failed to select EF: Smartcard returned "
               "error (SW1: 0x6a, SW2: 0x82, bytes: 6a82)";
        QTest::newRow("signature of no curve's length")
            << QByteArray("002a9e9a00") << QByteArray(63 * 2, 'a') + "9000" << 1
            << "tvxcard::esm::downloadGen2EntrySigned(): Failed to download entry: Signature of "
               "EF 0501 has unexpected size 63 (expected 64, 96, 128 or 132)";
        QTest::newRow("signature refused")
            << QByteArray("002a9e9a00") << QByteArray("6985") << 1
            << "tvxcard::esm::downloadGen2EntrySigned(): Failed to download entry: Failed to "
               "sign EF 0501 (SW1: 0x69, SW2: 0x85, bytes: 6985)";
        QTest::newRow("hash refused")
            << QByteArray("802a9000") << QByteArray("6a88") << 1
            << "tvxcard::esm::downloadGen2EntrySigned(): Failed to download entry: Card did not "
               "accept hashing command for EF 0501 (SW1: 0x6a, SW2: 0x88, bytes: 6a88)";
        QTest::newRow("read comes back short")
            << QByteArray("00b0000011") << QByteArray("01029000") << 1
            << "pcsc_cpp_tvx::fs::readEFBinaryRange(): READ BINARY at offset 0: expected 17 "
               "bytes, card answered 2 bytes (SW1: 0x90, SW2: 0x00)";
        QTest::newRow("certificate is no 7F 21 object")
            << QByteArray("00b0000004") << QByteArray("000000009000") << 1
            << "tvxcard::esm::downloadGen2Certificate(): EF c101: no certificate (starts "
               "00000000)";
        QTest::newRow("certificate beyond 1024 bytes")
            << QByteArray("00b0000004") << QByteArray("7f2182049000") << 1
            << "tvxcard::esm::downloadGen2Certificate(): EF c101: certificate of 1";
        QTest::newRow("certificate with a three-byte length")
            << QByteArray("00b0000004") << QByteArray("7f2183009000") << 1
            << "tvxcard::esm::downloadGen2Certificate(): EF c101: unsupported length field "
               "(starts 7f218300)";
        QTest::newRow("version-2 EF states too little")
            << QByteArray("00b0000002") << QByteArray("00079000") << 1
            << "tvxcard::gen2V2Length(): EF Application_Identification_V2 states 7 following "
               "bytes, expected 8 to 255";
    }
    void failuresAbortTheDownload()
    {
        QFETCH(QByteArray, commandPrefix);
        QFETCH(QByteArray, answer);
        QFETCH(int, times);
        QFETCH(QString, expectedMessage);
        Gen2Download card = connectGen2Card();
        // The first-generation part runs first: only DF Tachograph_G2's commands are changed.
        QVERIFY(card.driverCard->isSecondGeneration());
        auto const prefix = bytes(commandPrefix);
        auto const inner = card.card;
        auto inSecondGeneration = std::make_shared<bool>(false);
        auto const failing = std::make_shared<fakepcsc::FunctionCard>(
            [=, left = times](Bytes const& command) mutable {
                Bytes const selectG2 = bytes(SELECT_G2.toLatin1());
                Bytes const selectG1 = bytes(SELECT_G1.toLatin1());
                if (command == selectG2) {
                    *inSecondGeneration = true;
                } else if (command == selectG1) {
                    *inSecondGeneration = false;
                }
                bool const matches = command.size() >= prefix.size() &&
                                     std::equal(prefix.begin(), prefix.end(), command.begin());
                if (*inSecondGeneration && matches && left > 0) {
                    --left;
                    inner->respond(command); // keeps the card's state as it would be
                    return bytes(answer);
                }
                return inner->respond(command);
            });
        insertOnly(failing);
        StreamCapture out(std::cout);
        DriverCard driverCard(connectCard());
        QVERIFY(driverCard.isSecondGeneration());

        StreamCapture err(std::cerr);
        int calls = 0;
        Bytes result;
        QString message;
        thrownClass([&] { result = driverCard.downloadESMData([&] { ++calls; }); }, &message);
        QVERIFY2(message.startsWith(expectedMessage), qPrintable(message));
        QVERIFY(result.empty());
        QVERIFY(calls >= DriverCard::DOWNLOAD_STEPS);
        QVERIFY(calls < DriverCard::DOWNLOAD_STEPS_SECOND_GENERATION);
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
        QCOMPARE(toHex(fakepcsc::transmitted().back()), SELECT_G1.toLatin1());
        // The next download starts afresh below DF Tachograph and succeeds.
        auto const again = records(driverCard.downloadESMData());
        QVERIFY(again.size() > G1_RECORDS);
        QCOMPARE(toHex(again[G1_RECORDS - 1].fileId), QByteArray("0522"));
        QCOMPARE(again[G1_RECORDS - 1].kind, 1);
    }

    // The largest EFs a download file can hold (65534 bytes): beyond offset 7FFF they are read
    // with the odd READ BINARY; whatever would be longer stops the download before it is read.
    void largestEfs()
    {
        fakepcsc::Gen2Content gen2;
        gen2.activityStructureLength = 65530; // 65534 bytes
        gen2.loadUnloadRecords = 3276;        // 65522 bytes
        gen2.vehicleRecords = 1365;           // 65522 bytes
        gen2.signatureLength = 132;
        gen2.cardSignCertificateLength = 1024;
        gen2.certificateEfLength = 1024;
        Gen2Download card = connectGen2Card(gen2);
        fakepcsc::clearTransmitted();
        Bytes const ddd = download(card);
        checkGen2Records(after(records(ddd), G1_RECORDS), *card.card, gen2);
        int oddReads = 0;
        for (Bytes const& command : fakepcsc::transmitted()) {
            QVERIFY(!(command[1] == 0xB0 && (command[2] & 0x80)));
            if (command[1] == 0xB1) {
                ++oddReads;
                std::size_t const offset = std::size_t(command[7]) << 8 | command[8];
                QVERIFY(offset > 0x7FFF);
                QVERIFY(command[9] <= 253);
            }
        }
        QVERIFY(oddReads > 3 * 128);
    }

    void efTooLargeForTheFile_data()
    {
        QTest::addColumn<int>("activityStructureLength");
        QTest::addColumn<int>("loadUnloadRecords");
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<int>("length");
        QTest::newRow("activity data of 65535 bytes") << 65531 << 10 << QByteArray("0504") << 65535;
        QTest::newRow("load/unload operations of 65542 bytes")
            << 1000 << 3277 << QByteArray("0529") << 65542;
    }
    void efTooLargeForTheFile()
    {
        QFETCH(int, activityStructureLength);
        QFETCH(int, loadUnloadRecords);
        QFETCH(QByteArray, fileId);
        QFETCH(int, length);
        fakepcsc::Gen2Content gen2;
        gen2.activityStructureLength = static_cast<unsigned short>(activityStructureLength);
        gen2.loadUnloadRecords = static_cast<unsigned short>(loadUnloadRecords);
        Gen2Download card = connectGen2Card(gen2);
        QVERIFY(card.driverCard->isSecondGeneration());
        fakepcsc::clearTransmitted();
        QString message;
        StreamCapture err(std::cerr);
        QCOMPARE(thrownClass([&] { card.driverCard->downloadESMData(); }, &message),
                 QString("runtime_error"));
        QCOMPARE(message, "tvxcard::esm: EF " + fileId + " of DF Tachograph_G2 would be " +
                              QString::number(length) +
                              " bytes long by the card's record counts; a download file holds "
                              "at most 65534 bytes per record");
        // Not even selected in DF Tachograph_G2.
        QStringList const sent = sentSince(0);
        QVERIFY(!sent.mid(int(sent.lastIndexOf(SELECT_G2))).contains("00a4020c02" + fileId));
    }

    // A card that counts the 53 object's header into Le answers fewer bytes per block: the read
    // goes on from where the answer ended.
    void oddReadWithShorterBlocks()
    {
        fakepcsc::Gen2Content gen2;
        gen2.activityStructureLength = 40000;
        Gen2Download card = connectGen2Card(gen2);
        auto const inner = card.card;
        auto const shorter = std::make_shared<fakepcsc::FunctionCard>([inner](Bytes command) {
            if (command.size() == 10 && command[1] == 0xB1 && command[9] > 3) {
                command[9] = static_cast<unsigned char>(command[9] - 3);
            }
            return inner->respond(command);
        });
        insertOnly(shorter);
        StreamCapture out(std::cout);
        StreamCapture err(std::cerr);
        DriverCard driverCard(connectCard());
        Bytes const ddd = driverCard.downloadESMData();
        checkGen2Records(after(records(ddd), G1_RECORDS), *inner, gen2);
    }

    void malformedOddReadAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expectedEnd");
        QTest::newRow("no 53 object") << QByteArray("54020102"
                                                    "9000")
                                      << "answer is no data object 53: 54020102";
        QTest::newRow("empty 53 object") << QByteArray("5300"
                                                       "9000")
                                         << "data object 53 of 0 bytes in an answer of 2 bytes, "
                                            "asked for 253";
        QTest::newRow("53 object longer than the answer")
            << QByteArray("530501020304"
                          "9000")
            << "data object 53 of 5 bytes in an answer of 6 bytes, asked for 253";
        QTest::newRow("wrong parameters")
            << QByteArray("6a86") << "card refused (SW1: 0x6a, SW2: 0x86)";
    }
    void malformedOddReadAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, expectedEnd);
        fakepcsc::Gen2Content gen2;
        gen2.activityStructureLength = 40000;
        Gen2Download card = connectGen2Card(gen2);
        card.card->overrideAnswer(bytes("00b1"), bytes(answer));
        QString message;
        StreamCapture err(std::cerr);
        QCOMPARE(thrownClass([&] { card.driverCard->downloadESMData(); }, &message),
                 QString("runtime_error"));
        QCOMPARE(message, "pcsc_cpp_tvx::fs::readEFBinaryRange(): READ BINARY at offset 32895: " +
                              expectedEnd);
    }

    // Every signature of one download comes from the same key.
    void signatureLengthChangesMidway()
    {
        Gen2Download card = connectGen2Card();
        QVERIFY(card.driverCard->isSecondGeneration());
        // The third signature (EF Identification) of DF Tachograph_G2 is longer.
        auto const inner = card.card;
        auto signatures = std::make_shared<int>(0);
        auto const changing = std::make_shared<fakepcsc::FunctionCard>([=](Bytes const& command) {
            Bytes answer = inner->respond(command);
            if (toHex(command) == "002a9e9a00" && ++*signatures == 3) {
                answer.insert(answer.begin(), 32, 0x11);
            }
            return answer;
        });
        insertOnly(changing);
        StreamCapture out(std::cout);
        StreamCapture err(std::cerr);
        DriverCard driverCard(connectCard());
        QString message;
        QCOMPARE(thrownClass([&] { driverCard.downloadESMData(); }, &message),
                 QString("runtime_error"));
        QCOMPARE(message, QString("tvxcard::esm::downloadGen2EntrySigned(): Failed to download "
                                  "entry: Signature of EF 0520 has 96 bytes, the card's earlier "
                                  "ones 64"));
    }

    // EF Card_Download of DF Tachograph_G2: written and read there, DF Tachograph stays the
    // selected one and keeps its own stamp.
    void secondGenerationStamp()
    {
        Gen2Download card = connectGen2Card();
        auto const when = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
        fakepcsc::clearTransmitted();
        QVERIFY(!card.driverCard->readSecondGenerationLastDownloadTime());
        card.driverCard->updateSecondGenerationLastDownloadTime(when);
        QStringList const sent = sentSince(0);
        QVERIFY(sent.contains("00d6000004"
                              "6553f100"));
        QCOMPARE(sent.last(), SELECT_G1);
        QCOMPARE(toHex(card.card->file(fakepcsc::tachographG2Aid(), {0x05, 0x0E})),
                 QByteArray("6553f100"));
        QCOMPARE(toHex(card.card->file(fakepcsc::tachographAid(), {0x05, 0x0E})),
                 QByteArray("00000000"));
        QVERIFY(card.driverCard->readSecondGenerationLastDownloadTime() == when);
        QVERIFY(!card.driverCard->readLastDownloadTime());
        QCOMPARE(fakepcsc::openTransactions(), 0UL);
    }

    void secondGenerationStampRefused()
    {
        Gen2Download card = connectGen2Card();
        QVERIFY(card.driverCard->isSecondGeneration());
        card.card->overrideAnswer(bytes("00d6"), bytes("6982"));
        QString message;
        QCOMPARE(thrownClass(
                     [&] {
                         card.driverCard->updateSecondGenerationLastDownloadTime(
                             std::chrono::system_clock::now());
                     },
                     &message),
                 QString("runtime_error"));
        QVERIFY2(message.contains("Failed to update EF"), qPrintable(message));
        QCOMPARE(toHex(fakepcsc::transmitted().back()), SELECT_G1.toLatin1());
        // Below DF Tachograph again: its stamp goes where it belongs.
        card.driverCard->updateLastDownloadTime(
            std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
        QCOMPARE(toHex(card.card->file(fakepcsc::tachographAid(), {0x05, 0x0E})),
                 QByteArray("6553f100"));
        QCOMPARE(toHex(card.card->file(fakepcsc::tachographG2Aid(), {0x05, 0x0E})),
                 QByteArray("00000000"));
    }
};

QTEST_APPLESS_MAIN(TestCardGen2)
#include "test_card_gen2.moc"
