#include "tvxcard/gen2.h"

#include "tvxcard/cardfiles.h"
#include "tvxcard/esm.h"
#include "tvxcard/fs.h"

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvxcard {

namespace fs = pcsc_cpp_tvx::fs;
using pcsc_cpp::byte_vector;

namespace {

constexpr unsigned long EVENT_TYPES = 11;
constexpr unsigned long FAULT_TYPES = 2;
constexpr unsigned long EVENT_RECORD = 24;
constexpr unsigned long VEHICLE_RECORD = 48;
constexpr unsigned long PLACE_RECORD = 21;
constexpr unsigned long SPECIFIC_CONDITION_RECORD = 5;
constexpr unsigned long VEHICLE_UNIT_RECORD = 10;
constexpr unsigned long GNSS_PLACE_RECORD = 18;
constexpr unsigned long AUTHENTICATION_STATUS_RECORD = 5;
constexpr unsigned long BORDER_CROSSING_RECORD = 17;
constexpr unsigned long LOAD_UNLOAD_RECORD = 20;
constexpr unsigned long LOAD_TYPE_ENTRY_RECORD = 5;
constexpr unsigned long NEWEST_RECORD_POINTER = 2;

// The three counts and the range of VU configuration lengths follow lengthOfFollowingData.
constexpr unsigned long V2_MIN_FOLLOWING = 8;
constexpr unsigned long V2_MAX_FOLLOWING = 255;

std::uint16_t word(byte_vector const& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes.at(at) << 8 | bytes.at(at + 1));
}

unsigned long cyclic(unsigned long records, unsigned long recordSize)
{
    return NEWEST_RECORD_POINTER + records * recordSize;
}

std::string hex(byte_vector const& bytes)
{
    return pcsc_cpp::bytes2hexstr(bytes);
}

std::string const SIGNED_PREFIX =
    "tvxcard::esm::downloadGen2EntrySigned(): Failed to download entry: ";

void appendBytes(byte_vector& to, byte_vector const& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

} // namespace

Gen2EntryInfo parseGen2EntryInfo(byte_vector const& bytes)
{
    if (bytes.size() != eflen::Application_Identification_G2) {
        throw std::runtime_error("tvxcard::parseGen2EntryInfo(): EF Application_Identification "
                                 "of DF Tachograph_G2 must have 17 bytes, got " +
                                 std::to_string(bytes.size()));
    }
    Gen2EntryInfo info;
    info.noOfEventsPerType = bytes[3];
    info.noOfFaultsPerType = bytes[4];
    info.activityStructureLength = word(bytes, 5);
    info.noOfCardVehicleRecords = word(bytes, 7);
    info.noOfCardPlaceRecords = word(bytes, 9);
    info.noOfGNSSADRecords = word(bytes, 11);
    info.noOfSpecificConditionRecords = word(bytes, 13);
    info.noOfCardVehicleUnitRecords = word(bytes, 15);

    info.eventsDataLength = EVENT_TYPES * info.noOfEventsPerType * EVENT_RECORD;
    info.faultsDataLength = FAULT_TYPES * info.noOfFaultsPerType * EVENT_RECORD;
    info.driverActivityDataLength = info.activityStructureLength + 4UL;
    info.vehiclesUsedLength = cyclic(info.noOfCardVehicleRecords, VEHICLE_RECORD);
    info.placesLength = cyclic(info.noOfCardPlaceRecords, PLACE_RECORD);
    info.specificConditionsLength =
        cyclic(info.noOfSpecificConditionRecords, SPECIFIC_CONDITION_RECORD);
    info.vehicleUnitsUsedLength = cyclic(info.noOfCardVehicleUnitRecords, VEHICLE_UNIT_RECORD);
    info.gnssPlacesLength = cyclic(info.noOfGNSSADRecords, GNSS_PLACE_RECORD);
    info.placesAuthenticationLength =
        cyclic(info.noOfCardPlaceRecords, AUTHENTICATION_STATUS_RECORD);
    info.gnssPlacesAuthenticationLength =
        cyclic(info.noOfGNSSADRecords, AUTHENTICATION_STATUS_RECORD);
    return info;
}

unsigned long gen2V2Length(byte_vector const& firstBytes)
{
    if (firstBytes.size() < 2) {
        throw std::runtime_error("tvxcard::gen2V2Length(): EF Application_Identification_V2 "
                                 "shorter than its length field");
    }
    unsigned long const following = word(firstBytes, 0);
    if (following < V2_MIN_FOLLOWING || following > V2_MAX_FOLLOWING) {
        throw std::runtime_error("tvxcard::gen2V2Length(): EF Application_Identification_V2 "
                                 "states " +
                                 std::to_string(following) + " following bytes, expected 8 to 255");
    }
    return 2 + following;
}

Gen2V2EntryInfo parseGen2V2EntryInfo(byte_vector const& bytes)
{
    if (gen2V2Length(bytes) != bytes.size()) {
        throw std::runtime_error("tvxcard::parseGen2V2EntryInfo(): EF "
                                 "Application_Identification_V2 has " +
                                 std::to_string(bytes.size()) + " bytes but states " +
                                 std::to_string(gen2V2Length(bytes)));
    }
    Gen2V2EntryInfo info;
    info.noOfBorderCrossingRecords = word(bytes, 2);
    info.noOfLoadUnloadRecords = word(bytes, 4);
    info.noOfLoadTypeEntryRecords = word(bytes, 6);
    info.borderCrossingsLength = cyclic(info.noOfBorderCrossingRecords, BORDER_CROSSING_RECORD);
    info.loadUnloadOperationsLength = cyclic(info.noOfLoadUnloadRecords, LOAD_UNLOAD_RECORD);
    info.loadTypeEntriesLength = cyclic(info.noOfLoadTypeEntryRecords, LOAD_TYPE_ENTRY_RECORD);
    return info;
}

namespace esm {

namespace {

// ECDSA signature r||s of the curves a card may use: 64 (256 bits), 96 (384), 128 (512) or
// 132 bytes (521).
bool isGen2SignatureLength(std::size_t length)
{
    return length == 64 || length == 96 || length == 128 || length == 132;
}

void checkRecordLength(byte_vector const& fileId, unsigned long length)
{
    if (length > MAX_RECORD_LENGTH) {
        throw std::runtime_error("tvxcard::esm: EF " + hex(fileId) +
                                 " of DF Tachograph_G2 would be " + std::to_string(length) +
                                 " bytes long by the card's record counts; a download file "
                                 "holds at most 65534 bytes per record");
    }
}

} // namespace

byte_vector downloadSelectedGen2EntrySigned(pcsc_cpp::SmartCard& card,
                                            pcsc_cpp::SmartCard::TransactionGuard& guard,
                                            byte_vector const& fileId, unsigned long length,
                                            Gen2SignatureLength& signatureLength)
{
    checkRecordLength(fileId, length);
    // The card hashes the selected EF now and signs that hash below: nothing but the reads may
    // go to the card in between.
    pcsc_cpp::CommandApdu const performHash{
        0x80, 0x2A, 0x90, 0x00, pcsc_cpp::CommandApdu::LE_NOT_PRESENT, {}};
    pcsc_cpp::ResponseApdu const hashAnswer = card.transmit(performHash);
    if (!hashAnswer.isOK()) {
        throw std::runtime_error(SIGNED_PREFIX + "Card did not accept hashing command for EF " +
                                 hex(fileId) + " (" + answerText(hashAnswer) + ")");
    }

    byte_vector result =
        createTLV(fileId, fs::readEFBinaryRange(card, guard, 0, length), KIND_DATA_G2);

    // Le 00: the signature's length follows the card key's curve.
    pcsc_cpp::CommandApdu const computeSignature{0x00, 0x2A, 0x9E, 0x9A, 256, {}};
    pcsc_cpp::ResponseApdu const signature = card.transmit(computeSignature);
    if (!signature.isOK()) {
        throw std::runtime_error(SIGNED_PREFIX + "Failed to sign EF " + hex(fileId) + " (" +
                                 answerText(signature) + ")");
    }
    std::size_t const size = signature.data.size();
    if (!isGen2SignatureLength(size)) {
        throw std::runtime_error(SIGNED_PREFIX + "Signature of EF " + hex(fileId) +
                                 " has unexpected size " + std::to_string(size) +
                                 " (expected 64, 96, 128 or 132)");
    }
    if (signatureLength.expected && *signatureLength.expected != size) {
        throw std::runtime_error(SIGNED_PREFIX + "Signature of EF " + hex(fileId) + " has " +
                                 std::to_string(size) + " bytes, the card's earlier ones " +
                                 std::to_string(*signatureLength.expected));
    }
    signatureLength.expected = size;
    appendBytes(result, createTLV(fileId, signature.data, KIND_SIGNATURE_G2));
    return result;
}

std::optional<byte_vector> downloadGen2EntrySigned(pcsc_cpp::SmartCard& card,
                                                   pcsc_cpp::SmartCard::TransactionGuard& guard,
                                                   byte_vector const& fileId, unsigned long length,
                                                   Gen2SignatureLength& signatureLength,
                                                   bool optional)
{
    checkRecordLength(fileId, length);
    if (optional) {
        if (!fs::selectEFUnderDFIfPresent(card, fileId, guard)) {
            return std::nullopt;
        }
    } else {
        fs::selectEFUnderDF(card, fileId, guard);
    }
    return downloadSelectedGen2EntrySigned(card, guard, fileId, length, signatureLength);
}

byte_vector downloadGen2Certificate(pcsc_cpp::SmartCard& card,
                                    pcsc_cpp::SmartCard::TransactionGuard& guard,
                                    byte_vector const& fileId, bool mayHoldNone)
{
    std::string const prefix = "tvxcard::esm::downloadGen2Certificate(): EF " + hex(fileId) + ": ";
    fs::selectEFUnderDF(card, fileId, guard);
    // 7F 21 and the first length byte, and one more byte that is either the length or already
    // the value: no certificate is shorter.
    byte_vector certificate = fs::readEFBinaryRange(card, guard, 0, 4);
    bool const isCertificate = certificate[0] == 0x7F && certificate[1] == 0x21;
    if (!isCertificate && mayHoldNone) {
        std::cerr << prefix << "holds no certificate (starts " << hex(certificate)
                  << "): stored as the card holds it, " << MIN_CERTIFICATE_EF_LENGTH << " bytes"
                  << std::endl;
        appendBytes(certificate,
                    fs::readEFBinaryRange(card, guard, certificate.size(),
                                          MIN_CERTIFICATE_EF_LENGTH - certificate.size()));
        return createTLV(fileId, certificate, KIND_DATA_G2);
    }
    if (!isCertificate) {
        throw std::runtime_error(prefix + "no certificate (starts " + hex(certificate) + ")");
    }
    unsigned long header = 0;
    unsigned long valueLength = 0;
    if (certificate[2] < 0x80) {
        header = 3;
        valueLength = certificate[2];
    } else if (certificate[2] == 0x81) {
        header = 4;
        valueLength = certificate[3];
    } else if (certificate[2] == 0x82) {
        appendBytes(certificate, fs::readEFBinaryRange(card, guard, 4, 1));
        header = 5;
        valueLength = static_cast<unsigned long>(certificate[3] << 8 | certificate[4]);
    } else {
        throw std::runtime_error(prefix + "unsupported length field (starts " + hex(certificate) +
                                 ")");
    }
    unsigned long const total = header + valueLength;
    if (total > MAX_CERTIFICATE_LENGTH) {
        throw std::runtime_error(prefix + "certificate of " + std::to_string(total) +
                                 " bytes, more than 1024");
    }
    if (total > certificate.size()) {
        appendBytes(certificate, fs::readEFBinaryRange(card, guard, certificate.size(),
                                                       total - certificate.size()));
    }
    // The four bytes read first may reach past a tiny object.
    certificate.resize(total);
    return createTLV(fileId, certificate, KIND_DATA_G2);
}

} // namespace esm

void appendGen2Records(pcsc_cpp::SmartCard& card, pcsc_cpp::SmartCard::TransactionGuard& guard,
                       byte_vector& ddd, std::function<void()> const& step)
{
    auto const stepDone = [&step] {
        if (step) {
            step();
        }
    };
    auto const log = [](byte_vector const& fileId, unsigned long length, bool isSigned) {
        std::cerr << "Downloading 0x" << hex(fileId) << " (DF Tachograph_G2), length: " << length
                  << ", signed: " << (isSigned ? 1 : 0) << std::endl;
    };

    fs::selectEFUnderDF(card, ef::Application_Identification, guard);
    Gen2EntryInfo const info = parseGen2EntryInfo(
        fs::readEFBinaryRange(card, guard, 0, eflen::Application_Identification_G2));
    stepDone();

    esm::Gen2SignatureLength signatureLength;
    auto const signedEntry = [&](byte_vector const& fileId, unsigned long length) {
        log(fileId, length, true);
        appendBytes(ddd,
                    *esm::downloadGen2EntrySigned(card, guard, fileId, length, signatureLength));
        stepDone();
    };
    auto const optionalEntry = [&](byte_vector const& fileId, unsigned long length) {
        std::optional<byte_vector> const records = esm::downloadGen2EntrySigned(
            card, guard, fileId, length, signatureLength, /*optional=*/true);
        if (records) {
            log(fileId, length, true);
            appendBytes(ddd, *records);
        }
        stepDone();
    };
    auto const certificate = [&](byte_vector const& fileId, bool mayHoldNone = false) {
        byte_vector const record = esm::downloadGen2Certificate(card, guard, fileId, mayHoldNone);
        log(fileId, record.size() - 5, false);
        appendBytes(ddd, record);
        stepDone();
    };

    signedEntry(ef::Application_Identification, eflen::Application_Identification_G2);

    // Version 2 of the card structure: its EF states its own length, and only such a card
    // holds the EFs asked for at the end.
    std::optional<Gen2V2EntryInfo> v2;
    if (fs::selectEFUnderDFIfPresent(card, ef::Application_Identification_V2, guard)) {
        unsigned long const length = gen2V2Length(fs::readEFBinaryRange(card, guard, 0, 2));
        log(ef::Application_Identification_V2, length, true);
        byte_vector const records = esm::downloadSelectedGen2EntrySigned(
            card, guard, ef::Application_Identification_V2, length, signatureLength);
        // The data record's value: after FID, tag appendix and the two length bytes.
        v2 = parseGen2V2EntryInfo(
            byte_vector(records.begin() + 5, records.begin() + 5 + static_cast<long>(length)));
        appendBytes(ddd, records);
    }
    stepDone();

    certificate(ef::CardSignCertificate);
    certificate(ef::CA_Certificate);
    // Only a root change fills it: until then it may keep its default content.
    certificate(ef::Link_Certificate, /*mayHoldNone=*/true);

    signedEntry(ef::Identification, eflen::Identification);
    signedEntry(ef::Driving_Licence_Info, eflen::Driving_Licence_Info);
    signedEntry(ef::Events_Data, info.eventsDataLength);
    signedEntry(ef::Faults_Data, info.faultsDataLength);
    signedEntry(ef::Driver_Activity_Data, info.driverActivityDataLength);
    signedEntry(ef::Vehicles_Used, info.vehiclesUsedLength);
    signedEntry(ef::Places, info.placesLength);
    signedEntry(ef::Current_Usage, eflen::Current_Usage);
    signedEntry(ef::Control_Activity_Data, eflen::Control_Activity_Data);
    signedEntry(ef::Specific_Conditions, info.specificConditionsLength);
    signedEntry(ef::VehicleUnits_Used, info.vehicleUnitsUsedLength);
    signedEntry(ef::GNSS_Places, info.gnssPlacesLength);

    if (!v2) {
        // A card of the first structure version holds none of them; they count as steps all
        // the same, so the number of steps is known before the download.
        for (int i = 0; i < 5; ++i) {
            stepDone();
        }
        return;
    }
    optionalEntry(ef::Places_Authentication, info.placesAuthenticationLength);
    optionalEntry(ef::GNSS_Places_Authentication, info.gnssPlacesAuthenticationLength);
    optionalEntry(ef::Border_Crossings, v2->borderCrossingsLength);
    optionalEntry(ef::Load_Unload_Operations, v2->loadUnloadOperationsLength);
    optionalEntry(ef::Load_Type_Entries, v2->loadTypeEntriesLength);
}

} // namespace tvxcard
