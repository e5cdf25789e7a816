#pragma once

// The card files of a driver card, both applications (DF Tachograph and DF Tachograph_G2), and
// their decoders.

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
    // Second generation: an EF the card may lack; its signature is expected only with its content.
    bool optional = false;
};

// Every driver-card EF of DF Tachograph (generation 1) or DF Tachograph_G2 (generation 2) in the
// order of the card's file list; the blocks follow this order.
const std::vector<EfInfo>& cardFiles(int generation = 1);
const EfInfo* efInfo(std::uint16_t fileId, int generation = 1);

inline constexpr std::uint16_t kApplicationIdentification = 0x0501;
inline constexpr std::uint16_t kIdentification = 0x0520;
inline constexpr std::uint16_t kCardCertificate = 0xC100;
inline constexpr std::uint16_t kCaCertificate = 0xC108;
inline constexpr std::uint16_t kCardDownload = 0x050E;
inline constexpr std::uint16_t kApplicationIdentificationV2 = 0x0525;
inline constexpr std::uint16_t kCardSignCertificate = 0xC101;
inline constexpr std::uint16_t kLinkCertificate = 0xC109;

// The counts of EF Application_Identification that size the cyclic files.
struct Sizes
{
    unsigned eventsPerType = 0;
    unsigned faultsPerType = 0;
    unsigned activityStructureLength = 0;
    unsigned vehicleRecords = 0;
    unsigned placeRecords = 0;
    // Generation 2 only.
    unsigned gnssAdRecords = 0;
    unsigned specificConditionRecords = 0;
    unsigned vehicleUnitRecords = 0;
};

// The counts of EF Application_Identification_V2 (generation 2, version 2 cards).
struct SizesV2
{
    unsigned borderCrossingRecords = 0;
    unsigned loadUnloadRecords = 0;
    unsigned loadTypeEntryRecords = 0;
};

class Context final
{
public:
    explicit Context(std::vector<std::string>& warnings, int generation = 1)
        : generation(generation), m_warnings(warnings)
    {}
    // Keeps the list short for a file that is damaged everywhere.
    void warn(std::string text);
    // "EF Places" in generation 1, "EF Places (G2)" in generation 2: the name for warnings.
    std::string ef(const std::string& name) const;

    const int generation;
    std::optional<Sizes> sizes;
    std::optional<SizesV2> sizesV2;

private:
    std::vector<std::string>& m_warnings;
};

// Fills `block` (Type and FileId already set) from the EF's content. Fixed-size EFs get at
// least their size; the cyclic ones any length.
// `generation` 2 reads EF Application_Identification of DF Tachograph_G2 with its added counts.
void decodeFixedEf(std::uint16_t fileId, Bytes content, json::Value& block, int generation = 1);
void decodeEventsData(Bytes content, json::Value& block, Context& context);
void decodeFaultsData(Bytes content, json::Value& block, Context& context);
void decodeDriverActivityData(Bytes content, json::Value& block, Context& context);
void decodeVehiclesUsed(Bytes content, json::Value& block, Context& context);
void decodePlaces(Bytes content, json::Value& block, Context& context);

// The EFs of DF Tachograph_G2 other than the five cyclic ones laid out as in generation 1: the
// CV certificates, the cyclic EFs generation 1 lacks, and the fixed-size EFs.
void decodeEfG2(const EfInfo& info, Bytes content, json::Value& block, Context& context);

// The sizes from EF Application_Identification: 10 bytes in generation 1, 17 in generation 2.
Sizes parseSizes(Bytes applicationIdentification, int generation = 1);
SizesV2 parseSizesV2(Bytes applicationIdentificationV2);

} // namespace ddd::detail
