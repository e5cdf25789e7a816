#include "efs.h"

namespace ddd::detail {

const std::vector<EfInfo>& cardFiles()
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

const EfInfo* efInfo(std::uint16_t fileId)
{
    for (const EfInfo& info : cardFiles()) {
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

Sizes parseSizes(Bytes b)
{
    Sizes sizes;
    sizes.eventsPerType = b[3];
    sizes.faultsPerType = b[4];
    sizes.activityStructureLength = be16(b, 5);
    sizes.vehicleRecords = be16(b, 7);
    sizes.placeRecords = b[9];
    return sizes;
}

} // namespace ddd::detail
