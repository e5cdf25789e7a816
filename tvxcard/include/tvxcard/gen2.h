#pragma once

#include <pcsc-cpp/pcsc-cpp.h>

#include <cstdint>
#include <functional>
#include <optional>

// The second-generation application of a driver card (DF Tachograph_G2): its record counts and
// the download of its EFs with their elliptic-curve signatures.
namespace tvxcard {

// The record counts of DF Tachograph_G2's EF Application_Identification and the EF lengths they
// give. The record sizes are those of the second-generation data types.
struct Gen2EntryInfo
{
    std::uint8_t noOfEventsPerType = 0;
    std::uint8_t noOfFaultsPerType = 0;
    std::uint16_t activityStructureLength = 0;
    std::uint16_t noOfCardVehicleRecords = 0;
    std::uint16_t noOfCardPlaceRecords = 0;
    std::uint16_t noOfGNSSADRecords = 0;
    std::uint16_t noOfSpecificConditionRecords = 0;
    std::uint16_t noOfCardVehicleUnitRecords = 0;

    unsigned long eventsDataLength = 0; // 11 event types x 24-byte records
    unsigned long faultsDataLength = 0; // 2 fault types x 24-byte records
    unsigned long driverActivityDataLength = 0;
    unsigned long vehiclesUsedLength = 0; // pointer 2 + 48-byte records
    unsigned long placesLength = 0;       // pointer 2 + 21-byte records
    unsigned long specificConditionsLength = 0;
    unsigned long vehicleUnitsUsedLength = 0;
    unsigned long gnssPlacesLength = 0;
    unsigned long placesAuthenticationLength = 0;     // one 5-byte status per place record
    unsigned long gnssPlacesAuthenticationLength = 0; // one 5-byte status per GNSS place
};

// std::runtime_error unless exactly 17 bytes.
Gen2EntryInfo parseGen2EntryInfo(pcsc_cpp::byte_vector const& applicationIdentification);

// The counts of EF Application_Identification_V2: lengthOfFollowingData (2 bytes), then the
// border crossing, load/unload and load type entry record counts.
struct Gen2V2EntryInfo
{
    std::uint16_t noOfBorderCrossingRecords = 0;
    std::uint16_t noOfLoadUnloadRecords = 0;
    std::uint16_t noOfLoadTypeEntryRecords = 0;
    unsigned long borderCrossingsLength = 0;      // pointer 2 + 17-byte records
    unsigned long loadUnloadOperationsLength = 0; // pointer 2 + 20-byte records
    unsigned long loadTypeEntriesLength = 0;      // pointer 2 + 5-byte records
};

// The EF's whole length as its first two bytes state it: 2 + lengthOfFollowingData.
// std::runtime_error for fewer than 2 bytes or a stated length outside 8..255.
unsigned long gen2V2Length(pcsc_cpp::byte_vector const& firstBytes);
// std::runtime_error unless the bytes are as long as they state (see gen2V2Length).
Gen2V2EntryInfo parseGen2V2EntryInfo(pcsc_cpp::byte_vector const& applicationIdentificationV2);

namespace esm {

inline constexpr unsigned char KIND_DATA_G2 = 0x02;
inline constexpr unsigned char KIND_SIGNATURE_G2 = 0x03;
// The length field of a record holds at most FF FE: FF FF is reserved.
inline constexpr unsigned long MAX_RECORD_LENGTH = 0xFFFE;
// A card verifiable certificate of the largest curve stays well below this.
inline constexpr unsigned long MAX_CERTIFICATE_LENGTH = 1024;
// The smallest a certificate EF may be (a certificate on a 256-bit curve).
inline constexpr unsigned long MIN_CERTIFICATE_EF_LENGTH = 204;

// The signature length the card's key gives, learnt from its first signature: every later one
// must have the same length.
struct Gen2SignatureLength
{
    std::optional<std::size_t> expected;
};

// In the selected DF Tachograph_G2: select, hash (80 2A 90 00), read, sign (00 2A 9E 9A 00):
// the data record (tag FID 02) followed by its signature record (tag FID 03). With `optional`, a
// select answered 6A 82 gives nothing; any other failure throws. `length` above
// MAX_RECORD_LENGTH throws before anything is sent.
std::optional<pcsc_cpp::byte_vector>
downloadGen2EntrySigned(pcsc_cpp::SmartCard& card, pcsc_cpp::SmartCard::TransactionGuard& guard,
                        pcsc_cpp::byte_vector const& fileId, unsigned long length,
                        Gen2SignatureLength& signatureLength, bool optional = false);

// Hash, read, sign of the EF selected already.
pcsc_cpp::byte_vector downloadSelectedGen2EntrySigned(pcsc_cpp::SmartCard& card,
                                                      pcsc_cpp::SmartCard::TransactionGuard& guard,
                                                      pcsc_cpp::byte_vector const& fileId,
                                                      unsigned long length,
                                                      Gen2SignatureLength& signatureLength);

// A certificate EF, unsigned (tag FID 02): exactly the certificate's TLV (7F 21, BER length),
// read by its own length; the bytes after it in the EF stay on the card. std::runtime_error for
// content that is no 7F 21 object or longer than MAX_CERTIFICATE_LENGTH. With `mayHoldNone` an EF
// that holds no certificate (EF Link_Certificate of a card issued before any root change keeps
// its default content) is stored as the card holds it, its first MIN_CERTIFICATE_EF_LENGTH
// bytes, instead of failing the whole download.
pcsc_cpp::byte_vector downloadGen2Certificate(pcsc_cpp::SmartCard& card,
                                              pcsc_cpp::SmartCard::TransactionGuard& guard,
                                              pcsc_cpp::byte_vector const& fileId,
                                              bool mayHoldNone = false);

} // namespace esm

// Calls of the progress callback for the second-generation part: the record counts, then one
// per EF of the list, present or not.
inline constexpr int GEN2_DOWNLOAD_STEPS = 23;

// In the selected DF Tachograph_G2, appends its records to `ddd`: EF Application_Identification
// (and _V2 where the card holds it), the three certificates and every other application EF but
// EF Card_Download; the EFs the card may lack are asked for only when it holds
// Application_Identification_V2. Throws on any failure.
void appendGen2Records(pcsc_cpp::SmartCard& card, pcsc_cpp::SmartCard::TransactionGuard& guard,
                       pcsc_cpp::byte_vector& ddd, std::function<void()> const& step);

} // namespace tvxcard
