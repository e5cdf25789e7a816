// The EFs of fixed size.

#include "efs.h"

#include <stdexcept>

namespace ddd::detail {

namespace {

void icc(Bytes b, json::Value& block)
{
    json::Value& id = block["CardIccIdentification"] = json::Value::object();
    id["ClockStop"] = b[0];
    json::Value& serial = id["CardExtendedSerialNumber"] = json::Value::object();
    serial["SerialNumber"] = be32(b, 1);
    serial["MonthYear"] = hex(b.subspan(5, 2)); // BCD MMYY
    serial["Type"] = b[7];
    serial["ManufacturerCode"] = b[8];
    id["CardApprovalNumber"] = ia5(b, 9, 8);
    id["CardPersonaliserId"] = b[17];
    json::Value& embedder = id["EmbedderIcAssemblerId"] = json::Value::object();
    embedder["CountryCode"] = ia5(b, 18, 2);
    embedder["ModuleEmbedder"] = hex(b.subspan(20, 2));
    embedder["ManufacturerInformation"] = b[22];
    id["IcIdentifier"] = hex(b.subspan(23, 2));
}

void ic(Bytes b, json::Value& block)
{
    json::Value& id = block["CardChipIdentification"] = json::Value::object();
    id["IcSerialNumber"] = hex(b.subspan(0, 4));
    id["IcManufacturingReferences"] = hex(b.subspan(4, 4));
}

void applicationIdentification(Bytes b, json::Value& block, int generation)
{
    json::Value& id = block["DriverCardApplicationIdentification"] = json::Value::object();
    id["TypeOfTachographCardId"] = b[0];
    id["CardStructureVersion"] = hex(b.subspan(1, 2));
    const Sizes sizes = parseSizes(b, generation);
    id["NoOfEventsPerType"] = sizes.eventsPerType;
    id["NoOfFaultsPerType"] = sizes.faultsPerType;
    id["ActivityStructureLength"] = sizes.activityStructureLength;
    id["NoOfCardVehicleRecords"] = sizes.vehicleRecords;
    id["NoOfCardPlaceRecords"] = sizes.placeRecords;
    if (generation == 2) {
        id["NoOfGnssAdRecords"] = sizes.gnssAdRecords;
        id["NoOfSpecificConditionRecords"] = sizes.specificConditionRecords;
        id["NoOfCardVehicleUnitRecords"] = sizes.vehicleUnitRecords;
    }
}

void certificate(Bytes b, const char* key, json::Value& block)
{
    json::Value& certificate = block[key] = json::Value::object();
    certificate["Certificate"] = hex(b.subspan(0, 194));
    // The reference in clear after the signature: CertificationAuthorityKID.
    json::Value& reference = certificate["CertificationAuthorityReference"] = json::Value::object();
    putNation(reference, "Nation", b[186]);
    reference["NationAlpha"] = ia5(b, 187, 3);
    reference["KeySerialNumber"] = b[190];
    reference["AdditionalInfo"] = hex(b.subspan(191, 2));
    reference["CaIdentifier"] = b[193];
    reference["KeyIdentifier"] = hex(b.subspan(186, 8));
}

void identification(Bytes b, json::Value& block)
{
    json::Value& card = block["CardIdentification"] = json::Value::object();
    putNation(card, "CardIssuingMemberState", b[0]);
    card["CardNumber"] = ia5(b, 1, 16);
    card["DriverIdentification"] = ia5(b, 1, 14);
    card["CardReplacementIndex"] = ia5(b, 15, 1);
    card["CardRenewalIndex"] = ia5(b, 16, 1);
    card["CardIssuingAuthorityName"] = name(b, 17);
    card["CardIssueDate"] = timeReal(b, 53);
    card["CardValidityBegin"] = timeReal(b, 57);
    card["CardExpiryDate"] = timeReal(b, 61);

    json::Value& holder = block["HolderIdentification"] = json::Value::object();
    json::Value& names = holder["CardHolderName"] = json::Value::object();
    names["HolderSurname"] = name(b, 65);
    names["HolderFirstNames"] = name(b, 101);
    holder["CardHolderBirthDate"] = datef(b, 137);
    holder["CardHolderPreferredLanguage"] = ia5(b, 141, 2);
}

void cardDownload(Bytes b, json::Value& block)
{
    block["LastCardDownload"] = timeReal(b, 0);
}

void drivingLicenceInfo(Bytes b, json::Value& block)
{
    json::Value& licence = block["CardDrivingLicenceInformation"] = json::Value::object();
    licence["DrivingLicenceIssuingAuthority"] = name(b, 0);
    putNation(licence, "DrivingLicenceIssuingNation", b[36]);
    licence["DrivingLicenceNumber"] = ia5(b, 37, 16);
}

void currentUsage(Bytes b, json::Value& block)
{
    json::Value& use = block["CardCurrentUse"] = json::Value::object();
    use["SessionOpenTime"] = timeReal(b, 0);
    use["SessionOpenVehicle"] = vehicleRegistration(b, 4);
}

void controlActivityData(Bytes b, json::Value& block)
{
    json::Value& control = block["CardControlActivityDataRecord"] = json::Value::object();
    control["ControlType"] = b[0];
    control["ControlTime"] = timeReal(b, 1);
    json::Value& card = control["ControlCardNumber"] = json::Value::object();
    card["CardType"] = b[5];
    putNation(card, "CardIssuingMemberState", b[6]);
    card["CardNumber"] = ia5(b, 7, 16);
    control["ControlVehicleRegistration"] = vehicleRegistration(b, 23);
    control["ControlDownloadPeriodBegin"] = timeReal(b, 38);
    control["ControlDownloadPeriodEnd"] = timeReal(b, 42);
}

void specificConditions(Bytes b, json::Value& block)
{
    json::Value& records = block["SpecificConditionRecords"] = json::Value::array();
    for (std::size_t offset = 0; offset + 5 <= 280; offset += 5) {
        if (allBytesAre(b.subspan(offset, 5), 0x00) || allBytesAre(b.subspan(offset, 5), 0xFF))
            continue; // never written
        records.push(specificConditionRecord(b, offset));
    }
}

} // namespace

void decodeFixedEf(std::uint16_t fileId, Bytes b, json::Value& block, int generation)
{
    switch (fileId) {
    case 0x0002:
        return icc(b, block);
    case 0x0005:
        return ic(b, block);
    case 0x0501:
        return applicationIdentification(b, block, generation);
    case 0xC100:
        return certificate(b, "CardCertificate", block);
    case 0xC108:
        return certificate(b, "CaCertificate", block);
    case 0x0520:
        return identification(b, block);
    case 0x050E:
        return cardDownload(b, block);
    case 0x0521:
        return drivingLicenceInfo(b, block);
    case 0x0507:
        return currentUsage(b, block);
    case 0x0508:
        return controlActivityData(b, block);
    case 0x0522:
        return specificConditions(b, block);
    default:
        throw std::logic_error("decodeFixedEf: not a fixed-size EF. This is a bug.");
    }
}

} // namespace ddd::detail
