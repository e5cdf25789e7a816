#include "efs.h"

namespace ddd::detail {

namespace {

const std::vector<EfInfo>& cardFilesG1()
{
    static const std::vector<EfInfo> files = {
        {0x0002, "Icc", "DriverCardIcc", 25, false},
        {0x0005, "Ic", "DriverCardIc", 8, false},
        {0x0501, "ApplicationIdentification", "DriverCardApplicationIdentification", 10, false},
        {0xC100, "CardCertificate", "DriverCardCardCertificate", 194, false},
        {0xC108, "CaCertificate", "DriverCardCaCertificate", 194, false},
        {0x0520, "Identification", "DriverCardIdentification", 143, true},
        {0x050E, "CardDownload", "DriverCardCardDownload", 4, false},
        {0x0521, "DrivingLicenceInfo", "DriverCardDrivingLicenceInfo", 53, true},
        {0x0502, "EventsData", "DriverCardEventsData", 0, true},
        {0x0503, "FaultsData", "DriverCardFaultsData", 0, true},
        {0x0504, "DriverActivityData", "DriverCardDriverActivityData", 0, true},
        {0x0505, "VehiclesUsed", "DriverCardVehiclesUsed", 0, true},
        {0x0506, "Places", "DriverCardPlaces", 0, true},
        {0x0507, "CurrentUsage", "DriverCardCurrentUsage", 19, true},
        {0x0508, "ControlActivityData", "DriverCardControlActivityData", 46, true},
        {0x0522, "SpecificConditions", "DriverCardSpecificConditions", 280, true},
    };
    return files;
}

// DF Tachograph_G2 of a driver card (Appendix 2, driver card application generation 2). The
// certificates and the cyclic files have no fixed size: their sizes come from the certificate's
// own encoding and from Application_Identification(_V2).
const std::vector<EfInfo>& cardFilesG2()
{
    static const std::vector<EfInfo> files = {
        {0x0501, "ApplicationIdentification", "DriverCardApplicationIdentification", 17, true},
        {0x0525, "ApplicationIdentificationV2", "DriverCardApplicationIdentificationV2", 10, true,
         true},
        {0xC100, "CardMaCertificate", "DriverCardCardMaCertificate", 0, false},
        {0xC101, "CardSignCertificate", "DriverCardCardSignCertificate", 0, false},
        {0xC108, "CaCertificate", "DriverCardCaCertificate", 0, false},
        {0xC109, "LinkCertificate", "DriverCardLinkCertificate", 0, false},
        {0x0520, "Identification", "DriverCardIdentification", 143, true},
        {0x050E, "CardDownload", "DriverCardCardDownload", 4, false},
        {0x0521, "DrivingLicenceInfo", "DriverCardDrivingLicenceInfo", 53, true},
        {0x0502, "EventsData", "DriverCardEventsData", 0, true},
        {0x0503, "FaultsData", "DriverCardFaultsData", 0, true},
        {0x0504, "DriverActivityData", "DriverCardDriverActivityData", 0, true},
        {0x0505, "VehiclesUsed", "DriverCardVehiclesUsed", 0, true},
        {0x0506, "Places", "DriverCardPlaces", 0, true},
        {0x0507, "CurrentUsage", "DriverCardCurrentUsage", 19, true},
        {0x0508, "ControlActivityData", "DriverCardControlActivityData", 46, true},
        {0x0522, "SpecificConditions", "DriverCardSpecificConditions", 0, true},
        {0x0523, "VehicleUnitsUsed", "DriverCardVehicleUnitsUsed", 0, true},
        {0x0524, "GnssPlaces", "DriverCardGnssPlaces", 0, true},
        {0x0526, "PlacesAuthentication", "DriverCardPlacesAuthentication", 0, true, true},
        {0x0527, "GnssPlacesAuthentication", "DriverCardGnssPlacesAuthentication", 0, true, true},
        {0x0528, "BorderCrossings", "DriverCardBorderCrossings", 0, true, true},
        {0x0529, "LoadUnloadOperations", "DriverCardLoadUnloadOperations", 0, true, true},
        {0x0530, "LoadTypeEntries", "DriverCardLoadTypeEntries", 0, true, true},
    };
    return files;
}

} // namespace

const std::vector<EfInfo>& cardFiles(int generation)
{
    return generation == 2 ? cardFilesG2() : cardFilesG1();
}

const EfInfo* efInfo(std::uint16_t fileId, int generation)
{
    for (const EfInfo& info : cardFiles(generation)) {
        if (info.fileId == fileId)
            return &info;
    }
    return nullptr;
}

void Context::warn(std::string text)
{
    constexpr std::size_t kMaxWarnings = 100;
    if (m_warnings.size() < kMaxWarnings)
        m_warnings.push_back(std::move(text));
    else if (m_warnings.size() == kMaxWarnings)
        m_warnings.push_back("More warnings left out");
}

std::string Context::ef(const std::string& name) const
{
    return "EF " + name + (generation == 2 ? " (G2)" : "");
}

Sizes parseSizes(Bytes b, int generation)
{
    Sizes sizes;
    sizes.eventsPerType = b[3];
    sizes.faultsPerType = b[4];
    sizes.activityStructureLength = be16(b, 5);
    sizes.vehicleRecords = be16(b, 7);
    if (generation == 2) {
        // NoOfCardPlaceRecords grew to two bytes; three more counts follow.
        sizes.placeRecords = be16(b, 9);
        sizes.gnssAdRecords = be16(b, 11);
        sizes.specificConditionRecords = be16(b, 13);
        sizes.vehicleUnitRecords = be16(b, 15);
    } else {
        sizes.placeRecords = b[9];
    }
    return sizes;
}

SizesV2 parseSizesV2(Bytes b)
{
    // After LengthOfFollowingData (two bytes).
    SizesV2 sizes;
    sizes.borderCrossingRecords = be16(b, 2);
    sizes.loadUnloadRecords = be16(b, 4);
    sizes.loadTypeEntryRecords = be16(b, 6);
    return sizes;
}

} // namespace ddd::detail
