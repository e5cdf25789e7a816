#include "tvxcard/esm.h"

#include "tvxcard/fs.h"

#include <stdexcept>

namespace tvxcard {

DriverCardEntryInfo parseDriverCardEntryInfo(pcsc_cpp::byte_vector applicationIdentification)
{
    auto const& bytes = applicationIdentification;
    DriverCardEntryInfo info;
    info.noOfEventsPerType = bytes.at(3);
    info.noOfFaultsPerType = bytes.at(4);
    info.activityStructureLength = static_cast<std::uint16_t>((bytes.at(5) << 8) | bytes.at(6));
    info.noOfCardVehicleRecords = static_cast<std::uint16_t>((bytes.at(7) << 8) | bytes.at(8));
    info.noOfCardPlaceRecords = bytes.at(9);

    info.eventsDataLength = info.noOfEventsPerType * 144UL;
    info.faultsDataLength = info.noOfFaultsPerType * 48UL;
    info.driverActivityDataLength = info.activityStructureLength + 4UL;
    info.vehiclesUsedLength = info.noOfCardVehicleRecords * 31UL + 2;
    info.placesLength = info.noOfCardPlaceRecords * 10UL + 1;
    return info;
}

namespace esm {

std::string answerText(pcsc_cpp::ResponseApdu const& response)
{
    return "SW1: 0x" + pcsc_cpp::bytes2hexstr({response.sw1}) + ", SW2: 0x" +
           pcsc_cpp::bytes2hexstr({response.sw2}) +
           ", bytes: " + pcsc_cpp::bytes2hexstr(response.toBytes());
}

namespace {

std::string const SIGNED_PREFIX =
    "tvxcard::esm::downloadESMEntrySigned(): Failed to download entry: ";

} // namespace

byte_vector createTLV(byte_vector const& fileId, byte_vector const& value, unsigned char kind)
{
    byte_vector record = fileId;
    record.push_back(kind);
    if (value.size() >= 65536) {
        throw std::runtime_error(
            "tvxcard::esm::createTLV(): Cannot write length of data: too large");
    }
    record.push_back(static_cast<unsigned char>(value.size() >> 8));
    record.push_back(static_cast<unsigned char>(value.size() & 0xFF));
    record.insert(record.end(), value.begin(), value.end());
    return record;
}

byte_vector downloadESMEntryUnsigned(pcsc_cpp::SmartCard& card, TransactionGuard& guard,
                                     byte_vector const& fileId, unsigned long length)
{
    pcsc_cpp_tvx::fs::selectEFUnderDF(card, fileId, guard);
    return createTLV(fileId, pcsc_cpp_tvx::fs::readEFBinary(card, guard, length), KIND_DATA);
}

byte_vector downloadESMEntryUnsignedIgnoreEFSelectError(pcsc_cpp::SmartCard& card,
                                                        TransactionGuard& guard,
                                                        byte_vector const& fileId,
                                                        unsigned long length)
{
    try {
        pcsc_cpp_tvx::fs::selectEFUnderDF(card, fileId, guard);
    } catch (...) {
        // Some cards hide EF ICC and EF IC from SELECT; the download format still wants the
        // records, so whatever EF is current is read in their place.
    }
    return createTLV(fileId, pcsc_cpp_tvx::fs::readEFBinary(card, guard, length), KIND_DATA);
}

byte_vector downloadESMEntrySigned(pcsc_cpp::SmartCard& card, TransactionGuard& guard,
                                   byte_vector const& fileId, unsigned long length)
{
    pcsc_cpp_tvx::fs::selectEFUnderDF(card, fileId, guard);

    // The card hashes the selected EF now and signs that hash below: nothing but the reads may
    // go to the card in between.
    pcsc_cpp::CommandApdu const performHash{
        0x80, 0x2A, 0x90, 0x00, pcsc_cpp::CommandApdu::LE_NOT_PRESENT, {}};
    pcsc_cpp::ResponseApdu const hashAnswer = card.transmit(performHash);
    if (!hashAnswer.isOK()) {
        throw std::runtime_error(SIGNED_PREFIX + "Card did not accept hashing command (" +
                                 answerText(hashAnswer) + ")");
    }

    byte_vector result =
        createTLV(fileId, pcsc_cpp_tvx::fs::readEFBinary(card, guard, length), KIND_DATA);

    pcsc_cpp::CommandApdu const computeSignature{0x00, 0x2A, 0x9E, 0x9A, 0x80, {}};
    pcsc_cpp::ResponseApdu const signature = card.transmit(computeSignature);
    if (!signature.isOK()) {
        throw std::runtime_error(SIGNED_PREFIX + "Failed to sign (" + answerText(signature) + ")");
    }
    if (signature.data.size() != SIGNATURE_LENGTH) {
        throw std::runtime_error(SIGNED_PREFIX +
                                 "Signature has unexpected size. Expected 128, got " +
                                 std::to_string(signature.data.size()));
    }
    byte_vector const signatureRecord = createTLV(fileId, signature.data, KIND_SIGNATURE);
    result.insert(result.end(), signatureRecord.begin(), signatureRecord.end());
    return result;
}

} // namespace esm
} // namespace tvxcard
