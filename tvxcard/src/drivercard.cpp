#include "tvxcard/drivercard.h"

#include "tvxcard/cardfiles.h"
#include "tvxcard/cardtime.h"
#include "tvxcard/esm.h"
#include "tvxcard/fs.h"

#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace tvxcard {

namespace fs = pcsc_cpp_tvx::fs;

DriverCard::DriverCard(std::unique_ptr<pcsc_cpp::SmartCard> smartCard) : card(std::move(smartCard))
{
    if (!card) {
        throw std::invalid_argument("tvxcard::DriverCard::DriverCard(): no card connection");
    }
    std::cout << "tvxcard::DriverCard::DriverCard(): Card's ATR: "
              << pcsc_cpp::bytes2hexstr(card->atr()) << std::endl;

    auto guard = card->beginTransaction();
    fs::selectAppletOrDF(*card, TACHO_AID, guard);
    fs::selectEFUnderDF(*card, ef::Application_Identification, guard);
    // Only proves that the file can be read; the download reads it again.
    fs::readEFBinary(*card, guard, eflen::Application_Identification);
}

DriverID DriverCard::downloadDriverID()
{
    auto guard = card->beginTransaction();
    fs::selectEFUnderDF(*card, ef::Identification, guard);
    return DriverID(fs::readEFBinary(*card, guard, eflen::Identification));
}

pcsc_cpp::byte_vector DriverCard::downloadESMData(std::function<void()> progress)
{
    auto const step = [&progress] {
        if (progress) {
            progress();
        }
    };
    auto const append = [](pcsc_cpp::byte_vector& to, pcsc_cpp::byte_vector const& bytes) {
        to.insert(to.end(), bytes.begin(), bytes.end());
    };

    // Built locally and handed out only when complete: a failure leaves nothing behind.
    pcsc_cpp::byte_vector ddd;
    auto guard = card->beginTransaction();

    pcsc_cpp::byte_vector record =
        esm::downloadESMEntryUnsignedIgnoreEFSelectError(*card, guard, ef::ICC, eflen::ICC);
    step();
    append(ddd, record);

    record = esm::downloadESMEntryUnsignedIgnoreEFSelectError(*card, guard, ef::IC, eflen::IC);
    step();
    append(ddd, record);

    fs::selectEFUnderDF(*card, ef::Application_Identification, guard);
    DriverCardEntryInfo const info =
        parseDriverCardEntryInfo(fs::readEFBinary(*card, guard, eflen::Application_Identification));
    step();

    std::vector<esm::ESMEntry> const entries{
        {ef::Application_Identification, eflen::Application_Identification, true},
        {ef::Card_Certificate, eflen::Card_Certificate, false},
        {ef::CA_Certificate, eflen::CA_Certificate, false},
        {ef::Identification, eflen::Identification, true},
        {ef::Driving_Licence_Info, eflen::Driving_Licence_Info, true},
        {ef::Events_Data, info.eventsDataLength, true},
        {ef::Faults_Data, info.faultsDataLength, true},
        {ef::Driver_Activity_Data, info.driverActivityDataLength, true},
        {ef::Vehicles_Used, info.vehiclesUsedLength, true},
        {ef::Places, info.placesLength, true},
        {ef::Current_Usage, eflen::Current_Usage, true},
        {ef::Control_Activity_Data, eflen::Control_Activity_Data, true},
        {ef::Specific_Conditions, eflen::Specific_Conditions, true},
    };
    for (esm::ESMEntry const& entry : entries) {
        std::cerr << "Downloading 0x" << pcsc_cpp::bytes2hexstr(entry.fileId)
                  << ", length: " << entry.length << ", signed: " << (entry.isSigned ? 1 : 0)
                  << std::endl;
        record = entry.isSigned
                     ? esm::downloadESMEntrySigned(*card, guard, entry.fileId, entry.length)
                     : esm::downloadESMEntryUnsigned(*card, guard, entry.fileId, entry.length);
        append(ddd, record);
        step();
    }
    return ddd;
}

std::optional<std::chrono::system_clock::time_point> DriverCard::readLastDownloadTime()
{
    auto guard = card->beginTransaction();
    fs::selectEFUnderDF(*card, ef::Card_Download, guard);
    pcsc_cpp::byte_vector const stamp = fs::readEFBinary(*card, guard, eflen::Card_Download);
    std::uint32_t seconds = 0;
    for (unsigned char const byte : stamp) {
        seconds = seconds << 8 | byte;
    }
    if (stamp.size() != eflen::Card_Download || seconds == 0) {
        return std::nullopt;
    }
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

void DriverCard::updateLastDownloadTime()
{
    updateLastDownloadTime(std::chrono::system_clock::now());
}

void DriverCard::updateLastDownloadTime(std::chrono::system_clock::time_point when)
{
    auto guard = card->beginTransaction();
    // Before any card command: a time the card cannot hold sends nothing.
    time::CardTime const stamp = time::toCardFormat(when);
    fs::selectEFUnderDF(*card, ef::Card_Download, guard);
    fs::updateEFBinary(*card, pcsc_cpp::byte_vector(stamp.begin(), stamp.end()), guard);
}

} // namespace tvxcard
