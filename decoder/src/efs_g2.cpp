// The EFs of DF Tachograph_G2 that the first generation does not have, or has in another
// layout: Application_Identification(_V2), the CV certificates and the cyclic files of GNSS
// places, vehicle units, specific conditions, border crossings and loads.

#include "cvcert.h"
#include "cyclic.h"

#include <functional>

namespace ddd::detail {

namespace {

void applicationIdentificationV2(Bytes b, json::Value& block)
{
    json::Value& id = block["DriverCardApplicationIdentificationV2"] = json::Value::object();
    const SizesV2 sizes = parseSizesV2(b);
    id["LengthOfFollowingData"] = be16(b, 0);
    id["NoOfBorderCrossingRecords"] = sizes.borderCrossingRecords;
    id["NoOfLoadUnloadRecords"] = sizes.loadUnloadRecords;
    id["NoOfLoadTypeEntryRecords"] = sizes.loadTypeEntryRecords;
    id["VuConfigurationLengthRange"] = be16(b, 8);
}

// One cyclic EF of generation 2: a two-byte newest-record pointer, then records of one size.
struct CyclicEf
{
    const char* ef;          // name in warnings
    const char* object;      // member of the block
    const char* pointerName; // member of `object` with the pointer
    const char* recordsName; // member of `object` with the records
    std::size_t recordSize;
    std::function<std::optional<unsigned>(const Context&)> count;
    std::function<void(Bytes, json::Value&)> record;
};

std::function<std::optional<unsigned>(const Context&)> fromSizes(unsigned Sizes::*member)
{
    return [member](const Context& c) {
        return c.sizes ? std::optional<unsigned>((*c.sizes).*member) : std::nullopt;
    };
}

std::function<std::optional<unsigned>(const Context&)> fromSizesV2(unsigned SizesV2::*member)
{
    return [member](const Context& c) {
        return c.sizesV2 ? std::optional<unsigned>((*c.sizesV2).*member) : std::nullopt;
    };
}

const CyclicEf* cyclicEf(std::uint16_t fileId)
{
    static const std::vector<std::pair<std::uint16_t, CyclicEf>> files = {
        {0x0522,
         {"Specific_Conditions", "SpecificConditions", "ConditionPointerNewestRecord",
          "SpecificConditionRecords", 5, fromSizes(&Sizes::specificConditionRecords),
          [](Bytes r, json::Value& out) { out = specificConditionRecord(r, 0); }}},
        {0x0523,
         {"VehicleUnits_Used", "CardVehicleUnitsUsed", "VehicleUnitPointerNewestRecord",
          "CardVehicleUnitRecords", 10, fromSizes(&Sizes::vehicleUnitRecords),
          [](Bytes r, json::Value& out) {
              out["Type"] = "CardVehicleUnitRecord";
              out["TimeStamp"] = timeReal(r, 0);
              out["ManufacturerCode"] = r[4];
              out["DeviceId"] = r[5];
              out["VuSoftwareVersion"] = ia5(r, 6, 4);
          }}},
        {0x0524,
         {"GNSS_Places", "GnssAccumulatedDriving", "GnssAdPointerNewestRecord",
          "GnssAccumulatedDrivingRecords", 18, fromSizes(&Sizes::gnssAdRecords),
          [](Bytes r, json::Value& out) {
              out["Type"] = "GnssAccumulatedDrivingRecord";
              out["TimeStamp"] = timeReal(r, 0);
              out["GnssPlaceRecord"] = gnssPlaceRecord(r, 4, false);
              out["VehicleOdometerValue"] = be24(r, 15);
          }}},
        {0x0526,
         {"Places_Authentication", "CardPlaceAuthDailyWorkPeriod", "PlaceAuthPointerNewestRecord",
          "PlaceAuthStatusRecords", 5, fromSizes(&Sizes::placeRecords),
          [](Bytes r, json::Value& out) {
              out["Type"] = "PlaceAuthStatusRecord";
              out["EntryTime"] = timeReal(r, 0);
              out["AuthenticationStatus"] = r[4];
          }}},
        {0x0527,
         {"GNSS_Places_Authentication", "GnssAuthAccumulatedDriving",
          "GnssAuthAdPointerNewestRecord", "GnssAuthStatusAdRecords", 5,
          fromSizes(&Sizes::gnssAdRecords),
          [](Bytes r, json::Value& out) {
              out["Type"] = "GnssAuthStatusAdRecord";
              out["TimeStamp"] = timeReal(r, 0);
              out["AuthenticationStatus"] = r[4];
          }}},
        {0x0528,
         {"Border_Crossings", "CardBorderCrossings", "BorderCrossingPointerNewestRecord",
          "CardBorderCrossingRecords", 17, fromSizesV2(&SizesV2::borderCrossingRecords),
          [](Bytes r, json::Value& out) {
              out["Type"] = "CardBorderCrossingRecord";
              putNation(out, "CountryLeft", r[0]);
              putNation(out, "CountryEntered", r[1]);
              out["GnssPlaceAuthRecord"] = gnssPlaceRecord(r, 2, true);
              out["VehicleOdometerValue"] = be24(r, 14);
          }}},
        {0x0529,
         {"Load_Unload_Operations", "CardLoadUnloadOperations", "LoadUnloadPointerNewestRecord",
          "CardLoadUnloadRecords", 20, fromSizesV2(&SizesV2::loadUnloadRecords),
          [](Bytes r, json::Value& out) {
              out["Type"] = "CardLoadUnloadRecord";
              out["TimeStamp"] = timeReal(r, 0);
              out["OperationType"] = r[4];
              out["GnssPlaceAuthRecord"] = gnssPlaceRecord(r, 5, true);
              out["VehicleOdometerValue"] = be24(r, 17);
          }}},
        {0x0530,
         {"Load_Type_Entries", "CardLoadTypeEntries", "LoadTypeEntryPointerNewestRecord",
          "CardLoadTypeEntryRecords", 5, fromSizesV2(&SizesV2::loadTypeEntryRecords),
          [](Bytes r, json::Value& out) {
              out["Type"] = "CardLoadTypeEntryRecord";
              out["TimeStamp"] = timeReal(r, 0);
              out["LoadTypeEntered"] = r[4];
          }}},
    };
    for (const auto& [id, ef] : files) {
        if (id == fileId)
            return &ef;
    }
    return nullptr;
}

void fixedEf(std::uint16_t fileId, Bytes b, json::Value& block)
{
    if (fileId == 0x0525)
        return applicationIdentificationV2(b, block);
    // The others as in generation 1; Application_Identification with the counts it adds.
    decodeFixedEf(fileId, b, block, 2);
}

void cyclic(const CyclicEf* info, Bytes content, json::Value& block, Context& context)
{
    const std::string ef = context.ef(info->ef);
    json::Value& object = block[info->object] = json::Value::object();
    if (content.size() < 2) {
        context.warn(ef + " has " + std::to_string(content.size()) +
                     " bytes, too few for its pointer");
        object[info->recordsName] = json::Value::array();
        return;
    }
    const std::size_t newest = be16(content, 0);
    object[info->pointerName] = newest;
    json::Value& records = object[info->recordsName] = json::Value::array();
    const std::optional<unsigned> count = info->count(context);
    const Layout slots = layout(ef, content, 2, info->recordSize,
                                count ? std::optional<std::size_t>(*count) : std::nullopt, context);
    const Bytes ring = content.subspan(2);
    for (const std::size_t slot : ringOrder(ef, newest, slots, context)) {
        const Bytes r = ring.subspan(slot * info->recordSize, info->recordSize);
        if (isUnused(r))
            continue;
        info->record(r, records.push(json::Value::object()));
    }
}

// `key` is the EF's name, the member of the block that holds the certificate.
void cvCertificate(const char* key, Bytes content, json::Value& block, Context& context)
{
    json::Value& out = block[key] = json::Value::object();
    std::string why;
    const auto certificate = parseCvCertificate(content, &why);
    if (!certificate) {
        context.warn(context.ef(key) + " is no readable certificate (" + why +
                     "); its bytes are given as they are");
        out["Certificate"] = hex(content);
        return;
    }
    out["Certificate"] = hex(certificate->encoded);
    out["CertificateProfileIdentifier"] = certificate->profile;
    out["CertificateAuthorityReference"] = hex(certificate->authorityReference);
    out["CertificateHolderAuthorisation"] = hex(certificate->authorisation);
    out["DomainParameters"] =
        certificate->curve ? json::Value(certificate->curve->name) : json::Value(nullptr);
    out["DomainParametersOid"] = hex(certificate->curveOid);
    out["PublicPoint"] = hex(certificate->publicPoint);
    out["CertificateHolderReference"] = hex(certificate->holderReference);
    out["CertificateEffectiveDate"] = isoTime(certificate->effectiveDate);
    out["CertificateExpirationDate"] = isoTime(certificate->expirationDate);
    out["Signature"] = hex(certificate->signature);
}

} // namespace

void decodeEfG2(const EfInfo& info, Bytes content, json::Value& block, Context& context)
{
    if (info.fileId >= 0xC100)
        cvCertificate(info.name, content, block, context);
    else if (const CyclicEf* ef = cyclicEf(info.fileId))
        cyclic(ef, content, block, context);
    else
        fixedEf(info.fileId, content, block);
}

} // namespace ddd::detail
