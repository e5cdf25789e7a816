#include "fixtures.h"

#include <ddd/ddd.h>
#include <ddd/document.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>
#include <functional>

using ddd::Verdict;
using fixtures::Bytes;

namespace {

QJsonObject parse(const std::string& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error("not a JSON object: " + error.errorString().toStdString());
    return document.object();
}

QJsonObject decodeJson(const Bytes& file, std::vector<Bytes> roots = {fixtures::rootKey()})
{
    ddd::JsonOptions options;
    options.extraRoots = std::move(roots);
    return parse(ddd::decodeToJson(file, options));
}

ddd::Document decode(const Bytes& file, std::vector<Bytes> roots = {fixtures::rootKey()})
{
    return ddd::decode(file, ddd::DecodeOptions{true, std::move(roots)});
}

QJsonObject block(const QJsonObject& root, const QString& type)
{
    for (const QJsonValue& b : root["Blocks"].toArray()) {
        if (b["Type"].toString() == type)
            return b.toObject();
    }
    return {};
}

// The value at a path of member names below `value`.
QJsonValue at(QJsonValue value, const QStringList& path)
{
    for (const QString& key : path)
        value = value.toObject().value(key);
    return value;
}

QJsonArray days(const QJsonObject& root)
{
    return at(block(root, "DriverCardDriverActivityData"),
              {"CardDriverActivity", "CardActivityDailyRecordRecords"})
        .toArray();
}

QString iso(std::uint32_t seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// Every signature listed, except those in `except`, has `verdict`.
bool allSignatures(const ddd::Verification& v, Verdict verdict, std::vector<unsigned> except = {})
{
    for (const ddd::SignatureVerdict& s : v.signatures) {
        const bool excepted = std::find(except.begin(), except.end(), s.fileId) != except.end();
        if (!excepted && s.verdict != verdict)
            return false;
    }
    return true;
}

std::vector<tachosim::DddRecord> withoutRecords(const tachosim::CardImage& card,
                                                std::vector<unsigned> fileIds)
{
    std::vector<tachosim::DddRecord> records = card.toDdd();
    std::erase_if(records, [&](const tachosim::DddRecord& r) {
        return std::find(fileIds.begin(), fileIds.end(), r.fileId) != fileIds.end();
    });
    return records;
}

void putU16(Bytes& file, std::size_t offset, unsigned value)
{
    file[offset] = static_cast<unsigned char>(value >> 8);
    file[offset + 1] = static_cast<unsigned char>(value);
}

// A work day of the synthetic kind: ten changes, 32 bytes.
fixtures::DaySpec workDay(std::uint32_t midnight, unsigned distance)
{
    using fixtures::change;
    return {midnight,
            distance,
            {change(true, 0, 0), change(false, 2, 360), change(false, 3, 380),
             change(false, 0, 530), change(false, 3, 575), change(false, 2, 720, true),
             change(false, 0, 750), change(false, 3, 795), change(false, 2, 940),
             change(true, 0, 970)}};
}

} // namespace

Q_DECLARE_METATYPE(std::function<Bytes()>)
Q_DECLARE_METATYPE(std::vector<fixtures::DaySpec>)

class TestDecoder final : public QObject
{
    Q_OBJECT

private slots:
    void syntheticCardDecodesCompletely()
    {
        const Bytes file = fixtures::ddd(fixtures::syntheticCard());
        const ddd::Document document = decode(file);
        QVERIFY2(document.warnings.empty(), joined(document.warnings).c_str());
        QVERIFY(document.verified);
        QVERIFY(document.verification.allValid());
        QCOMPARE(document.verification.signatures.size(), std::size_t(11));
        QVERIFY(document.holder);
        QCOMPARE(document.holder->surname, std::string("Van Dam"));
        QCOMPARE(document.holder->firstNames, std::string("Jan"));
        QCOMPARE(document.holder->cardNumber, std::string("NL12345678901201"));
        QCOMPARE(document.holder->issuingMemberStateCode, std::string("NL"));
        QCOMPARE(document.lastDownload, std::optional<std::int64_t>(0));

        const QJsonObject root = decodeJson(file);
        QVERIFY(root["Warnings"].toArray().isEmpty());
        const QJsonObject identification = block(root, "DriverCardIdentification");
        QCOMPARE(at(identification, {"HolderIdentification", "CardHolderName", "HolderSurname"}),
                 QJsonValue("Van Dam"));
        QCOMPARE(at(identification, {"HolderIdentification", "CardHolderName", "HolderFirstNames"}),
                 QJsonValue("Jan"));
        QCOMPARE(at(identification, {"CardIdentification", "CardNumber"}),
                 QJsonValue("NL12345678901201"));
        QCOMPARE(at(identification, {"CardIdentification", "CardIssuingMemberState"}),
                 QJsonValue(38));
        QCOMPARE(at(identification, {"CardIdentification", "CardIssuingMemberStateCode"}),
                 QJsonValue("NL"));

        // 28 days up to the day before "now", oldest first; a rest day is one change record.
        const QJsonArray dayRecords = days(root);
        QCOMPARE(dayRecords.size(), 28);
        for (int i = 0; i < dayRecords.size(); ++i) {
            QCOMPARE(dayRecords[i]["Type"], QJsonValue("CardActivityDailyRecord"));
            QCOMPARE(dayRecords[i]["ActivityRecordDate"],
                     QJsonValue(iso(std::uint32_t(fixtures::kNow) - (28 - i) * fixtures::kDay)));
            QVERIFY(dayRecords[i]["ActivityDayDistance"].isDouble());
        }
        QCOMPARE(dayRecords[0]["ActivityRecordDate"], QJsonValue("2025-11-14T00:00:00Z"));
        const QJsonArray lastDay = dayRecords[27]["ActivityChangeInfoRecords"].toArray();
        QCOMPARE(lastDay.size(), 10); // 2025-12-11 is a Thursday: a work day
        const QJsonObject firstChange = lastDay[0].toObject();
        QCOMPARE(firstChange["Type"], QJsonValue("ActivityChangeInfo"));
        QCOMPARE(firstChange["Minutes"], QJsonValue(0));
        QCOMPARE(firstChange["Activity"], QJsonValue(0));
        QCOMPARE(firstChange["CardStatus"], QJsonValue(1));
        QCOMPARE(firstChange["DrivingStatus"], QJsonValue(0));
        QCOMPARE(lastDay[2]["Activity"], QJsonValue(3));
        QCOMPARE(lastDay[2]["CardStatus"], QJsonValue(0));

        const QJsonArray vehicles = at(block(root, "DriverCardVehiclesUsed"),
                                       {"CardVehiclesUsed", "CardVehicleRecordRecords"})
                                        .toArray();
        QCOMPARE(vehicles.size(), 20); // the work days
        QCOMPARE(at(vehicles[0], {"VehicleRegistration", "VehicleRegistrationNumber"}),
                 QJsonValue("12-BXL-4"));
        QVERIFY(vehicles[0]["VehicleFirstUse"].toString() <
                vehicles[1]["VehicleFirstUse"].toString());
        QVERIFY(vehicles[19]["VehicleLastUse"].toString().startsWith("2025-12-11T"));
        QVERIFY(vehicles[19]["VehicleLastUse"].toString().endsWith("Z"));

        const QJsonObject verification = block(root, "Verification");
        QCOMPARE(verification["CertificateChain"], QJsonValue("valid"));
        const QJsonObject signatures = verification["Signatures"].toObject();
        QCOMPARE(signatures.size(), 11);
        for (const QJsonValue& verdict : signatures)
            QCOMPARE(verdict, QJsonValue("valid"));

        // Every EF of the file has its block, in the card's file order, before the verdicts.
        QStringList types;
        for (const QJsonValue& b : root["Blocks"].toArray())
            types << b["Type"].toString();
        QCOMPARE(
            types,
            QStringList(
                {"DriverCardIcc", "DriverCardIc", "DriverCardApplicationIdentification",
                 "DriverCardCardCertificate", "DriverCardCaCertificate", "DriverCardIdentification",
                 "DriverCardCardDownload", "DriverCardDrivingLicenceInfo", "DriverCardEventsData",
                 "DriverCardFaultsData", "DriverCardDriverActivityData", "DriverCardVehiclesUsed",
                 "DriverCardPlaces", "DriverCardCurrentUsage", "DriverCardControlActivityData",
                 "DriverCardSpecificConditions", "Verification"}));
    }

    void prettyAndCompactAreTheSameJson()
    {
        const Bytes file = fixtures::ddd(fixtures::syntheticCard());
        ddd::JsonOptions pretty;
        pretty.pretty = true;
        const std::string prettyText = ddd::decodeToJson(file, pretty);
        const std::string compactText = ddd::decodeToJson(file);
        QVERIFY(prettyText.size() > compactText.size());
        QVERIFY(compactText.find('\n') == std::string::npos);
        QCOMPARE(parse(prettyText), parse(compactText));
    }

    void withoutVerificationThereIsNoVerdict()
    {
        const Bytes file = fixtures::ddd(fixtures::syntheticCard());
        const ddd::Document document = ddd::decode(file, ddd::DecodeOptions{false, {}});
        QVERIFY(!document.verified);
        QVERIFY(block(parse(ddd::toJson(document, false)), "Verification").isEmpty());
    }

    // EF Specific_Conditions is a fixed list of 56 slots: written slots in slot order, slots of
    // 00 or FF left out.
    void specificConditionsSkipUnwrittenSlots()
    {
        tachosim::CardImage card = fixtures::syntheticCard(1);
        Bytes& conditions = card.efs.at(0x0522);
        const std::uint32_t begin = std::uint32_t(fixtures::kNow) - 7200;
        const std::uint32_t end = std::uint32_t(fixtures::kNow) - 600;
        auto put = [&](std::size_t slot, std::uint32_t time, unsigned char type) {
            for (int i = 0; i < 4; ++i)
                conditions[slot * 5 + i] = static_cast<unsigned char>(time >> (24 - 8 * i));
            conditions[slot * 5 + 4] = type;
        };
        put(0, begin, 0x03);
        std::fill(conditions.begin() + 5, conditions.begin() + 10, 0xFF);
        put(2, end, 0x04);
        const QJsonArray records =
            at(block(decodeJson(fixtures::ddd(card)), "DriverCardSpecificConditions"),
               {"SpecificConditionRecords"})
                .toArray();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0]["Type"], QJsonValue("SpecificConditionRecord"));
        QCOMPARE(records[0]["EntryTime"], QJsonValue(iso(begin)));
        QCOMPARE(records[0]["SpecificConditionType"], QJsonValue(3));
        QCOMPARE(records[1]["EntryTime"], QJsonValue(iso(end)));
        QCOMPARE(records[1]["SpecificConditionType"], QJsonValue(4));
    }

    void namesFollowTheirCodePage()
    {
        tachosim::CardImage card = fixtures::syntheticCard(1);
        Bytes& identification = card.efs.at(0x0520);
        const Bytes surname = {0x02, 0xA3, 0xF3, 'd', 0xBC}; // ISO/IEC 8859-2 "Łódź"
        std::fill(identification.begin() + 65, identification.begin() + 101, ' ');
        std::copy(surname.begin(), surname.end(), identification.begin() + 65);
        const QJsonObject root = decodeJson(fixtures::ddd(card));
        QCOMPARE(at(block(root, "DriverCardIdentification"),
                    {"HolderIdentification", "CardHolderName", "HolderSurname"}),
                 QJsonValue(u"Łódź"_qs));
    }

    void recordOrders_data()
    {
        QTest::addColumn<std::function<Bytes()>>("make");
        QTest::addColumn<bool>("signedApplicationIdentification");
        QTest::addColumn<qint64>("lastDownload");

        QTest::newRow("this program's order")
            << std::function<Bytes()>([] { return fixtures::ddd(fixtures::syntheticCard()); })
            << true << qint64(0);
        // Another download tool: its own order, EF Card_Download with the time of the download
        // and a signed EF Application_Identification.
        QTest::newRow("another tool's order") << std::function<Bytes()>([] {
            tachosim::CardImage card = fixtures::syntheticCard();
            std::vector<tachosim::DddRecord> records;
            const Bytes stamp = {0x69, 0x3B, 0x4C, 0xF0}; // 2025-12-11T23:00:00Z
            records.push_back({0x050E, 0, stamp});
            for (const unsigned id : {0x0002u, 0x0005u, 0xC108u, 0xC100u}) {
                records.push_back({id, 0, card.efs.at(id)});
            }
            for (const unsigned id : {0x0501u, 0x0522u, 0x0508u, 0x0507u, 0x0506u, 0x0505u, 0x0504u,
                                      0x0503u, 0x0502u, 0x0521u, 0x0520u}) {
                records.push_back({id, 0, card.efs.at(id)});
                records.push_back({id, 1, fixtures::signature(card.efs.at(id))});
            }
            return fixtures::serialize(records);
        }) << true << qint64(1765494000);
        QTest::newRow("signatures first, records reversed") << std::function<Bytes()>([] {
            std::vector<tachosim::DddRecord> records = fixtures::syntheticCard().toDdd();
            std::reverse(records.begin(), records.end());
            return fixtures::serialize(records);
        }) << true << qint64(0);
    }

    void recordOrders()
    {
        QFETCH(std::function<Bytes()>, make);
        QFETCH(bool, signedApplicationIdentification);
        QFETCH(qint64, lastDownload);
        const Bytes file = make();
        const ddd::Document document = decode(file);
        QVERIFY2(document.warnings.empty(), joined(document.warnings).c_str());
        QVERIFY(document.verification.allValid());
        QCOMPARE(document.verification.signatureOf(0x0501),
                 signedApplicationIdentification ? Verdict::Valid : Verdict::Missing);
        QCOMPARE(document.lastDownload, std::optional<std::int64_t>(lastDownload));
        QCOMPARE(document.holder->surname, std::string("Van Dam"));
        const QJsonObject root = decodeJson(file);
        QCOMPARE(days(root).size(), 28);
        QCOMPARE(block(root, "DriverCardCardDownload")["LastCardDownload"],
                 QJsonValue(iso(std::uint32_t(lastDownload))));
    }

    void tamperedByteInvalidatesOnlyItsEf_data()
    {
        QTest::addColumn<unsigned>("fileId");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("offset");

        QTest::newRow("Identification, surname") << 0x0520u << 0 << 70;
        QTest::newRow("Driving_Licence_Info") << 0x0521u << 0 << 40;
        QTest::newRow("Events_Data") << 0x0502u << 0 << 0;
        QTest::newRow("Driver_Activity_Data, a change") << 0x0504u << 0 << 30;
        QTest::newRow("Driver_Activity_Data, unused ring byte") << 0x0504u << 0 << 13000;
        QTest::newRow("Vehicles_Used") << 0x0505u << 0 << 12;
        QTest::newRow("Specific_Conditions") << 0x0522u << 0 << 279;
        QTest::newRow("signature of Places") << 0x0506u << 1 << 64;
        QTest::newRow("signature of Current_Usage, first byte") << 0x0507u << 1 << 0;
    }

    void tamperedByteInvalidatesOnlyItsEf()
    {
        QFETCH(unsigned, fileId);
        QFETCH(int, kind);
        QFETCH(int, offset);
        Bytes file = fixtures::ddd(fixtures::syntheticCard());
        file[fixtures::valueOffset(file, fileId, static_cast<unsigned char>(kind)) +
             std::size_t(offset)] ^= 0x01;
        const ddd::Document document = decode(file);
        QCOMPARE(document.verification.chain, Verdict::Valid);
        QCOMPARE(document.verification.signatureOf(static_cast<std::uint16_t>(fileId)),
                 Verdict::Invalid);
        QVERIFY(allSignatures(document.verification, Verdict::Valid, {fileId}));
        QCOMPARE(at(block(decodeJson(file), "Verification"), {"Signatures", "Identification"}),
                 QJsonValue(fileId == 0x0520 ? "invalid" : "valid"));
    }

    void chainVerdicts_data()
    {
        QTest::addColumn<std::function<Bytes()>>("make");
        QTest::addColumn<bool>("trustTestRoot");
        QTest::addColumn<bool>("trustOtherRoot");
        QTest::addColumn<QString>("chain");
        QTest::addColumn<QString>("caCertificate");
        QTest::addColumn<QString>("cardCertificate");
        QTest::addColumn<QString>("signatures");

        const auto synthetic =
            std::function<Bytes()>([] { return fixtures::ddd(fixtures::syntheticCard(2)); });
        const auto flipped = [](unsigned fileId, std::size_t offset) {
            return std::function<Bytes()>([=] {
                Bytes file = fixtures::ddd(fixtures::syntheticCard(2));
                file[fixtures::valueOffset(file, fileId) + offset] ^= 0x80;
                return file;
            });
        };
        const auto without = [](std::vector<unsigned> ids) {
            return std::function<Bytes()>([=] {
                return fixtures::serialize(withoutRecords(fixtures::syntheticCard(2), ids));
            });
        };
        QTest::newRow("test root trusted") << synthetic << true << false << "valid"
                                           << "valid"
                                           << "valid"
                                           << "valid";
        QTest::newRow("only the European root: unknown root")
            << synthetic << false << false << "invalid"
            << "invalid"
            << "invalid"
            << "invalid";
        QTest::newRow("another root with the same key identifier")
            << synthetic << false << true << "invalid"
            << "invalid"
            << "invalid"
            << "invalid";
        QTest::newRow("CA certificate changed in its clear part")
            << flipped(0xC108, 150) << true << false << "invalid"
            << "invalid"
            << "invalid"
            << "invalid";
        QTest::newRow("CA certificate changed in its signature")
            << flipped(0xC108, 3) << true << false << "invalid"
            << "invalid"
            << "invalid"
            << "invalid";
        QTest::newRow("card certificate changed")
            << flipped(0xC100, 140) << true << false << "invalid"
            << "valid"
            << "invalid"
            << "invalid";
        QTest::newRow("no CA certificate") << without({0xC108}) << true << false << "missing"
                                           << "missing"
                                           << "invalid"
                                           << "invalid";
        QTest::newRow("no card certificate") << without({0xC100}) << true << false << "missing"
                                             << "valid"
                                             << "missing"
                                             << "invalid";
        QTest::newRow("no signatures at all") << std::function<Bytes()>([] {
            std::vector<tachosim::DddRecord> records = fixtures::syntheticCard(2).toDdd();
            std::erase_if(records, [](const tachosim::DddRecord& r) { return r.kind == 1; });
            return fixtures::serialize(records);
        }) << true << false << "valid"
                                              << "valid"
                                              << "valid"
                                              << "missing";
    }

    void chainVerdicts()
    {
        QFETCH(std::function<Bytes()>, make);
        QFETCH(bool, trustTestRoot);
        QFETCH(bool, trustOtherRoot);
        QFETCH(QString, chain);
        QFETCH(QString, caCertificate);
        QFETCH(QString, cardCertificate);
        QFETCH(QString, signatures);
        std::vector<Bytes> roots;
        if (trustTestRoot)
            roots.push_back(fixtures::rootKey());
        if (trustOtherRoot)
            roots.push_back(fixtures::otherRootKey());
        const QJsonObject verification = block(decodeJson(make(), roots), "Verification");
        QCOMPARE(verification["CertificateChain"].toString(), chain);
        QCOMPARE(verification["CaCertificate"].toString(), caCertificate);
        QCOMPARE(verification["CardCertificate"].toString(), cardCertificate);
        // The ten EFs that must be signed, and EF Application_Identification where it is.
        QCOMPARE(verification["Signatures"].toObject().size(), signatures == "missing" ? 10 : 11);
        for (const QJsonValue& verdict : verification["Signatures"].toObject())
            QCOMPARE(verdict.toString(), signatures);
        QCOMPARE(verification["Notes"].toArray().isEmpty(),
                 chain == "valid" && signatures != "invalid");
    }

    void extraRootOfWrongSizeIsRefused()
    {
        const Bytes file = fixtures::ddd(fixtures::syntheticCard(1));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, decode(file, {Bytes(143, 0)}));
    }

    void activityRing_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<std::vector<fixtures::DaySpec>>("dayList");

        const std::uint32_t first = 1764547200; // 2025-12-01
        std::vector<fixtures::DaySpec> three = {workDay(first, 410),
                                                workDay(first + fixtures::kDay, 0),
                                                workDay(first + 2 * fixtures::kDay, 77)};
        constexpr int length = 13776;
        QTest::newRow("not wrapped, oldest at 0") << 0 << three;
        QTest::newRow("records end exactly at the end") << length - 96 << three;
        QTest::newRow("a day record split across the end") << length - 40 << three;
        QTest::newRow("a header split across the end") << length - 34 << three;
        QTest::newRow("a change split from its record") << length - 63 << three;
        QTest::newRow("the oldest record split") << length - 3 << three;
        QTest::newRow("single record at the last possible offset")
            << length - 1 << std::vector<fixtures::DaySpec>{workDay(first, 5)};
        QTest::newRow("fresh card without days") << 0 << std::vector<fixtures::DaySpec>{};
    }

    void activityRing()
    {
        QFETCH(int, start);
        QFETCH(std::vector<fixtures::DaySpec>, dayList);
        tachosim::CardImage card = fixtures::syntheticCard(0);
        card.efs[0x0504] = fixtures::activityEf(13776, std::size_t(start), dayList);
        const Bytes file = fixtures::ddd(card);
        const ddd::Document document = decode(file);
        QVERIFY2(document.warnings.empty(), joined(document.warnings).c_str());
        QVERIFY(document.verification.allValid());
        const QJsonArray records = days(decodeJson(file));
        QCOMPARE(records.size(), qsizetype(dayList.size()));
        for (std::size_t i = 0; i < dayList.size(); ++i) {
            const QJsonObject day = records[qsizetype(i)].toObject();
            QCOMPARE(day["ActivityRecordDate"], QJsonValue(iso(dayList[i].midnight)));
            QCOMPARE(day["ActivityDayDistance"], QJsonValue(int(dayList[i].distance)));
            const QJsonArray changes = day["ActivityChangeInfoRecords"].toArray();
            QCOMPARE(changes.size(), qsizetype(dayList[i].changes.size()));
            for (std::size_t k = 0; k < dayList[i].changes.size(); ++k) {
                const unsigned word = dayList[i].changes[k];
                const QJsonObject change = changes[qsizetype(k)].toObject();
                QCOMPARE(change["Minutes"], QJsonValue(int(word & 0x7FF)));
                QCOMPARE(change["Activity"], QJsonValue(int(word >> 11 & 3)));
                QCOMPARE(change["CardStatus"], QJsonValue(int(word >> 13 & 1)));
                QCOMPARE(change["DrivingStatus"], QJsonValue(int(word >> 14 & 1)));
            }
        }
    }

    void activityRingWrappedBySimulator()
    {
        // Ten years of days overwrite the ring many times over: what is left are the newest
        // days that fit, in date order up to the day before "now".
        const Bytes file = fixtures::ddd(fixtures::syntheticCard(3650));
        const ddd::Document document = decode(file);
        QVERIFY2(document.warnings.empty(), joined(document.warnings).c_str());
        QVERIFY(document.verification.allValid());
        const QJsonArray records = days(decodeJson(file));
        QVERIFY(records.size() > 300);
        int bytes = 0;
        for (qsizetype i = 0; i < records.size(); ++i) {
            bytes += records[i]["ActivityRecordLength"].toInt();
            const std::uint32_t expected =
                std::uint32_t(fixtures::kNow) - std::uint32_t(records.size() - i) * fixtures::kDay;
            QCOMPARE(records[i]["ActivityRecordDate"], QJsonValue(iso(expected)));
        }
        QVERIFY(bytes <= 13776 && bytes > 13776 - 32);
    }

    void damage_data()
    {
        QTest::addColumn<std::function<Bytes()>>("make");
        QTest::addColumn<QString>("warning"); // empty: the file is refused with DecodeError
        QTest::addColumn<bool>("holder");

        using Make = std::function<Bytes()>;
        const auto synthetic = [] { return fixtures::ddd(fixtures::syntheticCard()); };
        const auto activityAt = [](const Bytes& file) {
            return fixtures::valueOffset(file, 0x0504);
        };
        const auto newestRecordAt = [=](const Bytes& file) {
            const std::size_t ef = activityAt(file);
            return ef + 4 + (std::size_t(file[ef + 2]) << 8 | file[ef + 3]);
        };

        QTest::newRow("empty file") << Make([] { return Bytes(); }) << "" << false;
        QTest::newRow("three bytes") << Make([] { return Bytes{0x00, 0x02, 0x00}; }) << "" << false;
        QTest::newRow("random bytes") << Make([] {
            Bytes file(4000);
            std::uint32_t x = 12345;
            for (unsigned char& b : file) {
                x = x * 1103515245 + 12345;
                b = static_cast<unsigned char>(x >> 16);
            }
            file[0] = 0x77;
            return file;
        }) << "" << false;
        QTest::newRow("only unknown files") << Make([] {
            return fixtures::serialize({{0x1234, 0, Bytes(10, 1)}, {0x0601, 0, Bytes(3, 2)}});
        }) << "" << false;
        QTest::newRow("file cut inside Driver_Activity_Data") << Make([=] {
            Bytes file = synthetic();
            file.resize(activityAt(file) + 5000);
            return file;
        }) << "the file is cut short" << true;
        QTest::newRow("file cut inside a record header") << Make([=] {
            Bytes file = synthetic();
            file.resize(activityAt(file) - 2);
            return file;
        }) << "too few for a record" << true;
        QTest::newRow("length past the end of the file") << Make([] {
            Bytes file = fixtures::ddd(fixtures::syntheticCard());
            putU16(file, fixtures::valueOffset(file, 0x0520) - 2, 0xFFFF);
            return file;
        }) << "gives 65535 bytes but only" << true;
        QTest::newRow("newest day pointer outside its buffer") << Make([=] {
            Bytes file = synthetic();
            putU16(file, activityAt(file) + 2, 13776);
            return file;
        }) << "newest-record pointer 13776 lies outside" << true;
        QTest::newRow("oldest day pointer outside its buffer") << Make([=] {
            Bytes file = synthetic();
            putU16(file, activityAt(file), 0xFFFF);
            return file;
        }) << "oldest-record pointer 65535 lies outside" << true;
        QTest::newRow("day record length 0") << Make([=] {
            Bytes file = synthetic();
            putU16(file, newestRecordAt(file) + 2, 0);
            return file;
        }) << "has the impossible length 0" << true;
        QTest::newRow("day record longer than the ring") << Make([=] {
            Bytes file = synthetic();
            putU16(file, newestRecordAt(file) + 2, 0xFFFF);
            return file;
        }) << "has the impossible length 65535" << true;
        QTest::newRow("record length that disagrees with the next previous length") << Make([=] {
            Bytes file = synthetic();
            const std::size_t newest = newestRecordAt(file);
            const unsigned previous = unsigned(file[newest]) << 8 | file[newest + 1];
            putU16(file, newest - previous + 2, previous + 2);
            return file;
        }) << "where the following record gives" << true;
        QTest::newRow("previous lengths that loop") << Make([] {
            // A ring of 28 bytes: two 14-byte records each naming the other as previous, and
            // an oldest pointer that never comes.
            tachosim::CardImage card = fixtures::syntheticCard(0);
            fixtures::setActivityStructureLength(card, 28);
            Bytes ef = {0x00, 0x05, 0x00, 0x0E};
            for (int i = 0; i < 2; ++i) {
                const Bytes record = {0x00, 0x0E, 0x00, 0x0E, 0x69, 0x2C, 0xDB,
                                      0x00, 0x00, 0x01, 0x00, 0x00, 0x20, 0x00};
                ef.insert(ef.end(), record.begin(), record.end());
            }
            card.efs[0x0504] = ef;
            return fixtures::ddd(card);
        }) << "the previous-record lengths loop" << true;
        QTest::newRow("vehicle pointer outside its records") << Make([] {
            Bytes file = fixtures::ddd(fixtures::syntheticCard());
            putU16(file, fixtures::valueOffset(file, 0x0505), 200);
            return file;
        }) << "newest-record pointer 200 lies outside its 200 records"
                                                             << true;
        QTest::newRow("unknown file identifier") << Make([] {
            Bytes file = fixtures::serialize({{0x7777, 0, Bytes(20, 0xAB)}});
            const Bytes rest = fixtures::ddd(fixtures::syntheticCard());
            file.insert(file.end(), rest.begin(), rest.end());
            return file;
        }) << "unknown file EF 7777" << true;
        QTest::newRow("unknown record kind") << Make([] {
            std::vector<tachosim::DddRecord> records = fixtures::syntheticCard().toDdd();
            records.push_back({0x0520, 4, Bytes(64, 0)});
            return fixtures::serialize(records);
        }) << "with unknown kind 4" << true;
        QTest::newRow("second content of one EF") << Make([] {
            std::vector<tachosim::DddRecord> records = fixtures::syntheticCard().toDdd();
            records.push_back({0x0520, 0, Bytes(143, 'X')});
            return fixtures::serialize(records);
        }) << "Second content record of EF Identification"
                                                  << true;
        QTest::newRow("no Application_Identification") << Make([] {
            return fixtures::serialize(withoutRecords(fixtures::syntheticCard(), {0x0501}));
        }) << "No readable EF Application_Identification"
                                                       << true;
        QTest::newRow("Events_Data shorter than stated") << Make([] {
            tachosim::CardImage card = fixtures::syntheticCard();
            card.efs[0x0502].resize(100);
            return fixtures::ddd(card);
        }) << "Events_Data has 100 bytes where Application_Identification gives 1728"
                                                         << true;
        QTest::newRow("Identification too short") << Make([] {
            tachosim::CardImage card = fixtures::syntheticCard();
            card.efs[0x0520].resize(100);
            return fixtures::ddd(card);
        }) << "fewer than its 143; not decoded" << false;
        QTest::newRow("signature without content") << Make([] {
            std::vector<tachosim::DddRecord> records =
                withoutRecords(fixtures::syntheticCard(), {0x0508});
            records.push_back({0x0508, 1, Bytes(128, 0x11)});
            return fixtures::serialize(records);
        }) << "Signature of EF ControlActivityData (0508) without its content"
                                                   << true;
    }

    void damage()
    {
        QFETCH(std::function<Bytes()>, make);
        QFETCH(QString, warning);
        QFETCH(bool, holder);
        const Bytes file = make();
        if (warning.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(ddd::DecodeError, decode(file));
            QVERIFY_THROWS_EXCEPTION(ddd::DecodeError, ddd::decodeToJson(file));
            return;
        }
        const ddd::Document document = decode(file);
        const std::string warnings = joined(document.warnings);
        QVERIFY2(warnings.find(warning.toStdString()) != std::string::npos, warnings.c_str());
        QCOMPARE(document.holder.has_value(), holder);
        const QJsonObject root = decodeJson(file);
        QVERIFY(!root["Warnings"].toArray().isEmpty());
        QVERIFY(!block(root, "Verification").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDecoder)
#include "test_decoder.moc"
