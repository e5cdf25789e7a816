#include "g2fixtures.h"

#include <ddd/ddd.h>
#include <ddd/document.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

using ddd::Verdict;
using fixtures::Bytes;

namespace {

using Efs = std::map<unsigned, Bytes>;

QJsonObject decodeJson(const Bytes& file, std::vector<Bytes> roots)
{
    ddd::JsonOptions options;
    options.extraRoots = std::move(roots);
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(ddd::decodeToJson(file, options)));
    return document.object();
}

ddd::Document decode(const Bytes& file, std::vector<Bytes> roots)
{
    return ddd::decode(file, ddd::DecodeOptions{true, std::move(roots)});
}

// The block of `type` of the generation (1: without "Generation").
QJsonObject block(const QJsonObject& root, const QString& type, int generation = 2)
{
    for (const QJsonValue& b : root["Blocks"].toArray()) {
        if (b["Type"].toString() == type && b["Generation"].toInt(1) == generation)
            return b.toObject();
    }
    return {};
}

// The value at a path below `value`: member names, or "#n" for the n-th array element.
QJsonValue at(QJsonValue value, const QStringList& path)
{
    for (const QString& key : path)
        value = key.startsWith('#') ? value.toArray().at(key.mid(1).toInt())
                                    : value.toObject().value(key);
    return value;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

const g2::Chain& chain()
{
    return g2::chain();
}

// Offset of the value of the record of `fileId` and `kind`.
std::size_t offsetOf(const Bytes& file, unsigned fileId, unsigned char kind)
{
    return fixtures::valueOffset(file, fileId, kind);
}

bool allSignatures(const ddd::Verification& v, Verdict verdict)
{
    for (const ddd::SignatureVerdict& s : v.signatures) {
        if (s.verdict != verdict)
            return false;
    }
    return !v.signatures.empty();
}

} // namespace

Q_DECLARE_METATYPE(std::function<Bytes()>)
Q_DECLARE_METATYPE(ddd::Verdict)

class TestDecoderG2 final : public QObject
{
    Q_OBJECT

private slots:
    void fields_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QVariant>("value");
        auto row = [](const char* name, const char* type, QStringList path, QVariant value) {
            QTest::newRow(name) << QString(type) << path << value;
        };
        row("application identification: GNSS records", "DriverCardApplicationIdentification",
            {"DriverCardApplicationIdentification", "NoOfGnssAdRecords"}, g2::kRecords);
        row("application identification: vehicle units", "DriverCardApplicationIdentification",
            {"DriverCardApplicationIdentification", "NoOfCardVehicleUnitRecords"}, g2::kRecords);
        row("application identification V2", "DriverCardApplicationIdentificationV2",
            {"DriverCardApplicationIdentificationV2", "VuConfigurationLengthRange"}, 3072);
        row("identification as in generation 1", "DriverCardIdentification",
            {"CardIdentification", "CardIssuingMemberStateCode"}, "NL");
        row("events: the eleventh group", "DriverCardEventsData",
            {"CardEventData", "CardEventRecords", "#0", "RecordGroup"}, 10);
        row("activity ring", "DriverCardDriverActivityData",
            {"CardDriverActivity", "CardActivityDailyRecordRecords", "#1",
             "ActivityChangeInfoRecords", "#0", "Activity"},
            2);
        row("vehicles: oldest first", "DriverCardVehiclesUsed",
            {"CardVehiclesUsed", "CardVehicleRecordRecords", "#0", "VehicleRegistration",
             "VehicleRegistrationNumber"},
            "GV-123-X");
        row("vehicles: identification number", "DriverCardVehiclesUsed",
            {"CardVehiclesUsed", "CardVehicleRecordRecords", "#1", "VehicleIdentificationNumber"},
            "WDB9634031L123456");
        row("places: two-byte pointer", "DriverCardPlaces",
            {"CardPlaceDailyWorkPeriod", "PlacePointerNewestRecord"}, 0);
        row("places: GNSS latitude", "DriverCardPlaces",
            {"CardPlaceDailyWorkPeriod", "PlaceRecords", "#1", "EntryGnssPlaceRecord",
             "GeoCoordinates", "Latitude"},
            52221);
        row("places: negative longitude", "DriverCardPlaces",
            {"CardPlaceDailyWorkPeriod", "PlaceRecords", "#1", "EntryGnssPlaceRecord",
             "GeoCoordinates", "Longitude"},
            -4567);
        row("places: odometer after the G1 part", "DriverCardPlaces",
            {"CardPlaceDailyWorkPeriod", "PlaceRecords", "#0", "VehicleOdometerValue"}, 418112);
        row("specific conditions", "DriverCardSpecificConditions",
            {"SpecificConditions", "SpecificConditionRecords", "#1", "SpecificConditionType"}, 2);
        row("vehicle units: software version", "DriverCardVehicleUnitsUsed",
            {"CardVehicleUnitsUsed", "CardVehicleUnitRecords", "#1", "VuSoftwareVersion"}, "02.1");
        row("vehicle units: device", "DriverCardVehicleUnitsUsed",
            {"CardVehicleUnitsUsed", "CardVehicleUnitRecords", "#0", "DeviceId"}, 2);
        row("GNSS places: odometer", "DriverCardGnssPlaces",
            {"GnssAccumulatedDriving", "GnssAccumulatedDrivingRecords", "#1",
             "VehicleOdometerValue"},
            418300);
        row("GNSS places: place", "DriverCardGnssPlaces",
            {"GnssAccumulatedDriving", "GnssAccumulatedDrivingRecords", "#1", "GnssPlaceRecord",
             "GeoCoordinates", "Longitude"},
            7000);
        row("places authentication", "DriverCardPlacesAuthentication",
            {"CardPlaceAuthDailyWorkPeriod", "PlaceAuthStatusRecords", "#1",
             "AuthenticationStatus"},
            1);
        row("GNSS places authentication", "DriverCardGnssPlacesAuthentication",
            {"GnssAuthAccumulatedDriving", "GnssAuthStatusAdRecords", "#0", "AuthenticationStatus"},
            0);
        row("border crossing: country left", "DriverCardBorderCrossings",
            {"CardBorderCrossings", "CardBorderCrossingRecords", "#1", "CountryLeftCode"}, "NL");
        row("border crossing: country entered", "DriverCardBorderCrossings",
            {"CardBorderCrossings", "CardBorderCrossingRecords", "#1", "CountryEnteredCode"}, "D");
        row("border crossing: authenticated place", "DriverCardBorderCrossings",
            {"CardBorderCrossings", "CardBorderCrossingRecords", "#1", "GnssPlaceAuthRecord",
             "AuthenticationStatus"},
            1);
        row("border crossing: odometer after the place", "DriverCardBorderCrossings",
            {"CardBorderCrossings", "CardBorderCrossingRecords", "#1", "VehicleOdometerValue"},
            418250);
        row("load/unload: operation", "DriverCardLoadUnloadOperations",
            {"CardLoadUnloadOperations", "CardLoadUnloadRecords", "#1", "OperationType"}, 2);
        row("load/unload: odometer", "DriverCardLoadUnloadOperations",
            {"CardLoadUnloadOperations", "CardLoadUnloadRecords", "#0", "VehicleOdometerValue"},
            418120);
        row("load type entered", "DriverCardLoadTypeEntries",
            {"CardLoadTypeEntries", "CardLoadTypeEntryRecords", "#1", "LoadTypeEntered"}, 1);
        row("card sign certificate: curve", "DriverCardCardSignCertificate",
            {"CardSignCertificate", "DomainParameters"}, "brainpoolP256r1");
        row("CA certificate: holder reference", "DriverCardCaCertificate",
            {"CaCertificate", "CertificateHolderReference"}, "0d44202001000001");
        row("card download", "DriverCardCardDownload", {"LastCardDownload"},
            "2025-12-11T23:00:00Z");
    }
    void fields()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, path);
        QFETCH(QVariant, value);
        const QJsonObject root = decodeJson(g2::ddd(), {chain().rootCertificate});
        const QJsonObject b = block(root, type);
        QVERIFY2(!b.isEmpty(), qPrintable("no G2 block " + type));
        QCOMPARE(b["Generation"].toInt(), 2);
        QCOMPARE(at(b, path).toVariant(), value);
    }

    void soundFileHasNoWarningsAndBothGenerations()
    {
        const ddd::Document document = decode(g2::ddd(), {chain().rootCertificate});
        QVERIFY2(document.warnings.empty(), joined(document.warnings).c_str());
        QVERIFY(document.secondGeneration);
        QCOMPARE(document.fileIdsG2.size(), g2::efs(chain()).size());
        // The first generation's blocks stay as they were: no "Generation" member.
        const QJsonObject root = decodeJson(g2::ddd(), {chain().rootCertificate});
        QVERIFY(!block(root, "DriverCardIdentification", 1).isEmpty());
        QVERIFY(!block(root, "DriverCardIdentification", 1).contains("Generation"));
        QCOMPARE(block(root, "Verification", 2)["CertificateChain"].toString(), "valid");
        // Every block of the second generation comes after every block of the first.
        bool seenG2 = false;
        for (const QJsonValue& b : root["Blocks"].toArray()) {
            if (b["Type"].toString() == "Verification")
                break;
            seenG2 = seenG2 || b["Generation"].toInt(1) == 2;
            QVERIFY(!seenG2 || b["Generation"].toInt(1) == 2);
        }
    }

    void simulatorCardDecodesCompletely()
    {
        // The card simulator's second-generation card, written as its image (with EF
        // Card_Download and CardMA_Certificate): a full-size card built independently.
        const tachosim::CardImage card = fixtures::syntheticCardG2();
        const Bytes file = fixtures::ddd(card);
        const std::vector<Bytes> roots = {fixtures::rootKey(), fixtures::rootG2()};
        const ddd::Document document = decode(file, roots);
        QVERIFY2(document.warnings.empty(), joined(document.warnings).c_str());
        QVERIFY(document.allValid());
        QCOMPARE(document.verificationG2.signatures.size(), std::size_t(19));
        QCOMPARE(document.verificationG2.linkCertificate, Verdict::Valid);

        // The same days in both generations.
        const QJsonObject root = decodeJson(file, roots);
        auto dayCount = [&](int generation) {
            return at(block(root, "DriverCardDriverActivityData", generation),
                      {"CardDriverActivity", "CardActivityDailyRecordRecords"})
                .toArray()
                .size();
        };
        QCOMPARE(dayCount(2), dayCount(1));
        QVERIFY(dayCount(2) > 0);
        QVERIFY(!at(block(root, "DriverCardBorderCrossings"),
                    {"CardBorderCrossings", "CardBorderCrossingRecords"})
                     .toArray()
                     .isEmpty());

        // Without its G2 root, only the second generation fails, and says why.
        const ddd::Document withoutRoot = decode(file, {fixtures::rootKey()});
        QVERIFY(withoutRoot.verification.allValid());
        QVERIFY(!withoutRoot.verification.unknownRoot);
        QCOMPARE(withoutRoot.verificationG2.chain, Verdict::Invalid);
        QVERIFY(withoutRoot.verificationG2.unknownRoot);
        QVERIFY(!withoutRoot.allValid());

        // The first generation tells an unknown root the same way.
        const ddd::Document noRoots = decode(file, {});
        QVERIFY(noRoots.verification.unknownRoot);
        QVERIFY(noRoots.verificationG2.unknownRoot);
    }

    void emptyAndLeftOutOptionalEfs()
    {
        // A version-1 card: no V2 EFs at all, and none of their signatures expected.
        const ddd::Document v1 =
            decode(g2::ddd(chain(), g2::efs(chain(), false)), {chain().rootCertificate});
        QVERIFY2(v1.warnings.empty(), joined(v1.warnings).c_str());
        QVERIFY(v1.verificationG2.allValid());
        QCOMPARE(v1.verificationG2.signatureOf(0x0528), Verdict::Missing);
        for (const ddd::SignatureVerdict& s : v1.verificationG2.signatures)
            QVERIFY2(s.fileId != 0x0528 && s.fileId != 0x0525, s.ef.c_str());
    }

    void verdicts_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<std::function<Bytes()>>("make");
        QTest::addColumn<bool>("trustRoot");
        QTest::addColumn<Verdict>("chainVerdict");
        QTest::addColumn<unsigned>("badSignature"); // 0: every signature as the chain
        QTest::addColumn<bool>("unknownRoot");
        QTest::addColumn<QString>("note");
        for (const char* group : {"brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1",
                                  "prime256v1", "secp384r1", "secp521r1"}) {
            const QString g = group;
            auto name = [&](const char* what) { return qPrintable(g + ": " + what); };
            QTest::newRow(name("valid"))
                << g << std::function<Bytes()>([g] { return g2::ddd(g2::chain(g.toStdString())); })
                << true << Verdict::Valid << 0u << false << "";
            QTest::newRow(name("tampered EF byte")) << g << std::function<Bytes()>([g] {
                Bytes file = g2::ddd(g2::chain(g.toStdString()));
                file[offsetOf(file, 0x0528, 0x02) + 5] ^= 0x01;
                return file;
            }) << true << Verdict::Valid << 0x0528u << false
                                                    << "";
            QTest::newRow(name("unknown root"))
                << g << std::function<Bytes()>([g] { return g2::ddd(g2::chain(g.toStdString())); })
                << false << Verdict::Invalid << 0u << true << "which is no trusted root";
        }
        QTest::newRow("tampered CA certificate") << "brainpoolP256r1" << std::function<Bytes()>([] {
            Bytes file = g2::ddd();
            const std::size_t at = offsetOf(file, 0xC108, 0x02);
            file[at + 30] ^= 0x01; // inside the public point
            return file;
        }) << true << Verdict::Invalid << 0u << false
                                                 << "CA certificate";
        QTest::newRow("card certificate of another CA")
            << "brainpoolP256r1" << std::function<Bytes()>([] {
                   Efs efs = g2::efs(chain());
                   const g2::Chain& other = g2::chain("prime256v1");
                   efs[0xC101] = other.cardCertificate;
                   return g2::ddd(other, efs);
               })
            << true << Verdict::Invalid << 0u << false << "card certificate";
        QTest::newRow("certificates missing") << "brainpoolP256r1" << std::function<Bytes()>([] {
            Efs efs = g2::efs(chain());
            efs.erase(0xC108);
            return g2::ddd(chain(), efs);
        }) << true << Verdict::Missing << 0u << false
                                              << "No CA certificate";
        QTest::newRow("a signature record missing")
            << "brainpoolP256r1" << std::function<Bytes()>([] {
                   Bytes file = g2::ddd();
                   // The signature record becomes one of an unknown kind.
                   file[offsetOf(file, 0x0524, 0x03) - 3] = 0x07;
                   return file;
               })
            << true << Verdict::Valid << 0x0524u << false << "";
    }
    void verdicts()
    {
        QFETCH(QString, group);
        QFETCH(std::function<Bytes()>, make);
        QFETCH(bool, trustRoot);
        QFETCH(Verdict, chainVerdict);
        QFETCH(unsigned, badSignature);
        QFETCH(bool, unknownRoot);
        QFETCH(QString, note);
        const Bytes file = make();
        std::vector<Bytes> roots;
        if (trustRoot)
            roots.push_back(g2::chain(group.toStdString()).rootCertificate);
        roots.push_back(fixtures::rootKey());
        const ddd::Document document = decode(file, roots);
        const ddd::Verification& v = document.verificationG2;
        QCOMPARE(v.chain, chainVerdict);
        QCOMPARE(v.unknownRoot, unknownRoot);
        // The first generation is untouched by whatever happens to the second.
        QVERIFY(document.verification.allValid());
        QCOMPARE(document.allValid(), chainVerdict == Verdict::Valid && badSignature == 0);
        const Verdict expected = chainVerdict == Verdict::Valid ? Verdict::Valid : Verdict::Invalid;
        for (const ddd::SignatureVerdict& s : v.signatures) {
            if (s.fileId == badSignature)
                QVERIFY2(s.verdict != Verdict::Valid, s.ef.c_str());
            else
                QVERIFY2(s.verdict == expected, s.ef.c_str());
        }
        if (!note.isEmpty())
            QVERIFY2(joined(v.notes).find(note.toStdString()) != std::string::npos,
                     joined(v.notes).c_str());
        else
            QVERIFY2(v.notes.empty(), joined(v.notes).c_str());
    }

    void linkCertificateBridgesARootRollover()
    {
        // The card's CA was certified by a new root; only the old root is trusted, and the
        // link certificate (new root's key signed by the old root) closes the gap.
        const g2::Chain& card = chain();
        const g2::EcKeyPair oldRoot = g2::ecKey("brainpoolP256r1");
        const Bytes oldReference = {0xFD, 'E', 'C', 0x20, 0x01, 0xFF, 0xFF, 0x00};
        const Bytes oldRootCertificate =
            g2::cvCertificate(oldRoot, oldReference, oldRoot, oldReference);
        Efs efs = g2::efs(card);
        efs[0xC109] = g2::cvCertificate(card.root, card.rootReference, oldRoot, oldReference);
        const Bytes file = g2::ddd(card, efs);

        ddd::Document document = decode(file, {oldRootCertificate});
        QCOMPARE(document.verificationG2.linkCertificate, Verdict::Valid);
        QCOMPARE(document.verificationG2.chain, Verdict::Valid);
        QVERIFY(allSignatures(document.verificationG2, Verdict::Valid));
        QCOMPARE(document.verificationG2.rootKeyIdentifier, "fd45432001ffff00");

        // Trusting the new root directly needs no link; the link's old root is then unknown.
        document = decode(file, {card.rootCertificate});
        QCOMPARE(document.verificationG2.chain, Verdict::Valid);
        QCOMPARE(document.verificationG2.linkCertificate, Verdict::Invalid);
        QVERIFY(!document.verificationG2.unknownRoot);

        // A link signed by some other key opens nothing.
        efs[0xC109] = g2::cvCertificate(card.root, card.rootReference, g2::ecKey("brainpoolP256r1"),
                                        oldReference);
        document = decode(g2::ddd(card, efs), {oldRootCertificate});
        QCOMPARE(document.verificationG2.linkCertificate, Verdict::Invalid);
        QCOMPARE(document.verificationG2.chain, Verdict::Invalid);
        // The chain ends in a trusted root whose signature fails: a forgery, not a missing root.
        QVERIFY(!document.verificationG2.unknownRoot);
    }

    void roots_data()
    {
        QTest::addColumn<std::function<Bytes()>>("make");
        QTest::addColumn<QString>("problem"); // empty: accepted
        QTest::newRow("first-generation key") << std::function<Bytes()>(fixtures::rootKey) << "";
        QTest::newRow("second-generation root")
            << std::function<Bytes()>([] { return chain().rootCertificate; }) << "";
        QTest::newRow("CA certificate, not self-signed")
            << std::function<Bytes()>([] { return chain().caCertificate; }) << "not self-signed";
        QTest::newRow("bytes after the certificate") << std::function<Bytes()>([] {
            Bytes root = chain().rootCertificate;
            root.push_back(0x00);
            return root;
        }) << "bytes after";
        QTest::newRow("forged self-signature") << std::function<Bytes()>([] {
            Bytes root = chain().rootCertificate;
            root[root.size() - 1] ^= 0x01;
            return root;
        }) << "does not verify";
        QTest::newRow("point at infinity, its self-signature forged") << std::function<Bytes()>([] {
            return g2::infinityRootCertificate({0xFD, 'E', 'C', 0x20, 0x09, 0xFF, 0xFF, 0x01});
        }) << "public point";
        QTest::newRow("cut short") << std::function<Bytes()>([] {
            Bytes root = chain().rootCertificate;
            root.resize(root.size() / 2);
            return root;
        }) << "not a usable";
        QTest::newRow("neither kind")
            << std::function<Bytes()>([] { return Bytes(100, 0x42); }) << "neither";
    }
    void roots()
    {
        QFETCH(std::function<Bytes()>, make);
        QFETCH(QString, problem);
        const Bytes root = make();
        const std::string text = ddd::rootProblem(root);
        if (problem.isEmpty()) {
            QVERIFY2(text.empty(), text.c_str());
            // Trusted, not only accepted: the chain of its generation holds with it alone.
            const ddd::Document document = decode(g2::ddd(), {root});
            QVERIFY(document.verification.chain == Verdict::Valid ||
                    document.verificationG2.chain == Verdict::Valid);
        } else {
            QVERIFY2(text.find(problem.toStdString()) != std::string::npos, text.c_str());
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, decode(g2::ddd(), {root}));
        }
    }

    void damage_data()
    {
        QTest::addColumn<std::function<Bytes()>>("make");
        QTest::addColumn<QString>("warning");
        QTest::newRow("file cut inside DF Tachograph_G2") << std::function<Bytes()>([] {
            Bytes file = g2::ddd();
            file.resize(offsetOf(file, 0x0505, 0x02) + 20);
            return file;
        }) << "the file is cut short";
        QTest::newRow("no G2 Application_Identification") << std::function<Bytes()>([] {
            Efs efs = g2::efs(chain());
            efs.erase(0x0501);
            return g2::ddd(chain(), efs);
        }) << "No readable EF Application_Identification of DF Tachograph_G2";
        QTest::newRow("G1-sized Application_Identification") << std::function<Bytes()>([] {
            Efs efs = g2::efs(chain());
            efs[0x0501].resize(10);
            return g2::ddd(chain(), efs);
        }) << "EF ApplicationIdentification (0501) of DF Tachograph_G2 has 10 bytes";
        QTest::newRow("places longer than stated") << std::function<Bytes()>([] {
            Efs efs = g2::efs(chain());
            efs[0x0506].resize(efs[0x0506].size() + 21, 0x00);
            return g2::ddd(chain(), efs);
        }) << "EF Places (G2) has 86 bytes where Application_Identification gives 65";
        QTest::newRow("border crossing pointer outside") << std::function<Bytes()>([] {
            Efs efs = g2::efs(chain());
            efs[0x0528][1] = 9;
            return g2::ddd(chain(), efs);
        }) << "EF Border_Crossings (G2): newest-record pointer 9 lies outside its 3 records";
        QTest::newRow("vehicle units without pointer") << std::function<Bytes()>([] {
            Efs efs = g2::efs(chain());
            efs[0x0523] = {0x00};
            return g2::ddd(chain(), efs);
        }) << "EF VehicleUnits_Used (G2) has 1 bytes, too few for its pointer";
        QTest::newRow("certificate that is no certificate") << std::function<Bytes()>([] {
            Efs efs = g2::efs(chain());
            efs[0xC101] = Bytes(200, 0xFF);
            return g2::ddd(chain(), efs);
        }) << "EF CardSignCertificate (G2) is no readable certificate";
        QTest::newRow("certificate length beyond its EF") << std::function<Bytes()>([] {
            Efs efs = g2::efs(chain());
            efs[0xC108].resize(efs[0xC108].size() - 10);
            return g2::ddd(chain(), efs);
        }) << "EF CaCertificate (G2) is no readable certificate (no certificate object (7F21))";
        QTest::newRow("activity ring damaged") << std::function<Bytes()>([] {
            Efs efs = g2::efs(chain());
            efs[0x0504][3] = 200; // newest pointer outside the 80-byte ring
            return g2::ddd(chain(), efs);
        }) << "EF Driver_Activity_Data (G2): newest-record pointer 200";
        QTest::newRow("unknown G2 file") << std::function<Bytes()>([] {
            Bytes file = g2::ddd();
            const Bytes extra = fixtures::serialize({{0x0531, 0x02, Bytes(7, 0x01)}});
            file.insert(file.end(), extra.begin(), extra.end());
            return file;
        }) << "Record of unknown file EF 0531 of DF Tachograph_G2 skipped";
    }
    void damage()
    {
        QFETCH(std::function<Bytes()>, make);
        QFETCH(QString, warning);
        const Bytes file = make();
        const ddd::Document document = decode(file, {chain().rootCertificate});
        const std::string warnings = joined(document.warnings);
        QVERIFY2(warnings.find(warning.toStdString()) != std::string::npos, warnings.c_str());
        QVERIFY(document.holder.has_value());
        QVERIFY(!document.verificationG2.allValid() || !document.warnings.empty());
        // Damage in DF Tachograph_G2 leaves the first generation's verdicts as they were.
        QVERIFY(
            decode(file, {chain().rootCertificate, fixtures::rootKey()}).verification.allValid());
        const QJsonObject root = decodeJson(file, {chain().rootCertificate});
        QVERIFY(!block(root, "Verification", 2).isEmpty());
    }

    void everyPrefixDecodesWithoutCrashing()
    {
        // A download broken off anywhere in the second part gives a partial result.
        const Bytes file = g2::ddd();
        const std::size_t start = offsetOf(file, 0x0501, 0x02) - 5;
        for (std::size_t length = start; length < file.size(); length += 7) {
            const Bytes prefix(file.begin(), file.begin() + long(length));
            const ddd::Document document =
                decode(prefix, {chain().rootCertificate, fixtures::rootKey()});
            QVERIFY(document.verification.allValid());
            (void)ddd::toJson(document, false);
        }
    }
};

QTEST_GUILESS_MAIN(TestDecoderG2)
#include "test_decoder_g2.moc"
