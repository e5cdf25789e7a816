#pragma once

// The card files of a first-generation driver card and their decoders.

#include "ddd/json.h"
#include "fields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ddd::detail {

struct EfInfo
{
    std::uint16_t fileId;
    const char* name;      // PascalCase EF name, "DriverActivityData"
    const char* blockType; // "Type" of its block, "DriverCardDriverActivityData"
    std::size_t fixedSize; // 0 for the EFs whose size Application_Identification gives
    bool signedInDownload;
};

// Every driver-card EF in the order of the card's file list; the blocks follow this order.
const std::vector<EfInfo>& cardFiles();
const EfInfo* efInfo(std::uint16_t fileId);

inline constexpr std::uint16_t kApplicationIdentification = 0x0501;
inline constexpr std::uint16_t kIdentification = 0x0520;
inline constexpr std::uint16_t kCardCertificate = 0xC100;
inline constexpr std::uint16_t kCaCertificate = 0xC108;
inline constexpr std::uint16_t kCardDownload = 0x050E;

// The counts of EF Application_Identification that size the cyclic files.
struct Sizes
{
    unsigned eventsPerType = 0;
    unsigned faultsPerType = 0;
    unsigned activityStructureLength = 0;
    unsigned vehicleRecords = 0;
    unsigned placeRecords = 0;
};

class Context final
{
public:
    explicit Context(std::vector<std::string>& warnings) : m_warnings(warnings) {}
    // Keeps the list short for a file that is damaged everywhere.
    void warn(std::string text);

    std::optional<Sizes> sizes;

private:
    std::vector<std::string>& m_warnings;
};

// Fills `block` (Type and FileId already set) from the EF's content. Fixed-size EFs get at
// least their size; the cyclic ones any length.
void decodeFixedEf(std::uint16_t fileId, Bytes content, json::Value& block);
void decodeEventsData(Bytes content, json::Value& block, Context& context);
void decodeFaultsData(Bytes content, json::Value& block, Context& context);
void decodeDriverActivityData(Bytes content, json::Value& block, Context& context);
void decodeVehiclesUsed(Bytes content, json::Value& block, Context& context);
void decodePlaces(Bytes content, json::Value& block, Context& context);

Sizes parseSizes(Bytes applicationIdentification);

} // namespace ddd::detail
