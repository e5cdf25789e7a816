#pragma once

#include <pcsc-cpp/pcsc-cpp.h>

#include <cstdint>
#include <string>

namespace tvxcard {

// The record counts of EF Application_Identification and the EF lengths they give.
struct DriverCardEntryInfo
{
    std::uint8_t noOfEventsPerType = 0;
    std::uint8_t noOfFaultsPerType = 0;
    std::uint16_t activityStructureLength = 0;
    std::uint16_t noOfCardVehicleRecords = 0;
    std::uint8_t noOfCardPlaceRecords = 0;
    unsigned long eventsDataLength = 0;
    unsigned long faultsDataLength = 0;
    unsigned long driverActivityDataLength = 0;
    unsigned long vehiclesUsedLength = 0;
    unsigned long placesLength = 0;
};

// Reads bytes 3 to 9; std::out_of_range for fewer than 10 bytes.
DriverCardEntryInfo parseDriverCardEntryInfo(pcsc_cpp::byte_vector applicationIdentification);

namespace esm {

using pcsc_cpp::byte_vector;
using TransactionGuard = pcsc_cpp::SmartCard::TransactionGuard;

inline constexpr unsigned char KIND_DATA = 0x00;
inline constexpr unsigned char KIND_SIGNATURE = 0x01;
inline constexpr std::size_t SIGNATURE_LENGTH = 128;

// One row of the download table.
struct ESMEntry
{
    byte_vector fileId;
    unsigned long length = 0;
    bool isSigned = false;
};

// Select, read, one content record.
byte_vector downloadESMEntryUnsigned(pcsc_cpp::SmartCard& card, TransactionGuard& guard,
                                     byte_vector const& fileId, unsigned long length);

// Like downloadESMEntryUnsigned, but a failing select is ignored and whatever EF is current on
// the card is read under the requested identifier.
byte_vector downloadESMEntryUnsignedIgnoreEFSelectError(pcsc_cpp::SmartCard& card,
                                                        TransactionGuard& guard,
                                                        byte_vector const& fileId,
                                                        unsigned long length);

// Select, hash, read, sign: a content record followed by its 128-byte signature record.
byte_vector downloadESMEntrySigned(pcsc_cpp::SmartCard& card, TransactionGuard& guard,
                                   byte_vector const& fileId, unsigned long length);

// The status words and the whole answer, for error messages.
std::string answerText(pcsc_cpp::ResponseApdu const& response);

// fileId, kind, 16-bit big-endian length, value; std::runtime_error for 65536 bytes or more.
byte_vector createTLV(byte_vector const& fileId, byte_vector const& value, unsigned char kind);

} // namespace esm
} // namespace tvxcard
