#include "tvxcard/drivercard.h"

#include "tvxcard/cardfiles.h"
#include "tvxcard/cardtime.h"
#include "tvxcard/esm.h"
#include "tvxcard/fs.h"
#include "tvxcard/gen2.h"

#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <type_traits>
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

namespace {

std::optional<std::chrono::system_clock::time_point>
lastDownloadTime(pcsc_cpp::SmartCard& card, pcsc_cpp::SmartCard::TransactionGuard& guard)
{
    fs::selectEFUnderDF(card, ef::Card_Download, guard);
    pcsc_cpp::byte_vector const stamp = fs::readEFBinary(card, guard, eflen::Card_Download);
    std::uint32_t seconds = 0;
    for (unsigned char const byte : stamp) {
        seconds = seconds << 8 | byte;
    }
    if (stamp.size() != eflen::Card_Download || seconds == 0) {
        return std::nullopt;
    }
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// Runs `work` with DF Tachograph_G2 selected and selects DF Tachograph again however it ends.
template <typename Work>
auto inSecondGeneration(pcsc_cpp::SmartCard& card, pcsc_cpp::SmartCard::TransactionGuard& guard,
                        Work work)
{
    fs::selectAppletOrDF(card, TACHO_G2_AID, guard);
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            fs::selectAppletOrDF(card, TACHO_AID, guard);
        } else {
            auto result = work();
            fs::selectAppletOrDF(card, TACHO_AID, guard);
            return result;
        }
    } catch (...) {
        try {
            fs::selectAppletOrDF(card, TACHO_AID, guard);
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
}

// Stamps EF Card_Download of the selected application.
void writeLastDownloadTime(pcsc_cpp::SmartCard& card, pcsc_cpp::SmartCard::TransactionGuard& guard,
                           time::CardTime const& stamp)
{
    fs::selectEFUnderDF(card, ef::Card_Download, guard);
    fs::updateEFBinary(card, pcsc_cpp::byte_vector(stamp.begin(), stamp.end()), guard);
}

} // namespace

DriverID DriverCard::downloadDriverID()
{
    auto guard = card->beginTransaction();
    fs::selectEFUnderDF(*card, ef::Identification, guard);
    return DriverID(fs::readEFBinary(*card, guard, eflen::Identification));
}

bool DriverCard::knowGeneration(pcsc_cpp::SmartCard::TransactionGuard& guard)
{
    if (!secondGeneration) {
        // A first-generation card answers 6A 82 and keeps DF Tachograph selected; a
        // second-generation card switches over, so DF Tachograph is selected again.
        bool const found = fs::trySelectAppletOrDF(*card, TACHO_G2_AID, guard);
        if (found) {
            fs::selectAppletOrDF(*card, TACHO_AID, guard);
        }
        secondGeneration = found;
    }
    return *secondGeneration;
}

bool DriverCard::isSecondGeneration()
{
    if (secondGeneration) {
        return *secondGeneration;
    }
    auto guard = card->beginTransaction();
    return knowGeneration(guard);
}

int DriverCard::downloadSteps()
{
    return isSecondGeneration() ? DOWNLOAD_STEPS_SECOND_GENERATION : DOWNLOAD_STEPS;
}

void DriverCard::requireSecondGeneration()
{
    if (!isSecondGeneration()) {
        throw std::logic_error("tvxcard::DriverCard: the card has no DF Tachograph_G2");
    }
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
    bool const generationKnown = secondGeneration.has_value();
    bool const withSecondGeneration = knowGeneration(guard);
    if (withSecondGeneration && generationKnown) {
        // Whatever happened since, the first-generation part reads below DF Tachograph.
        fs::selectAppletOrDF(*card, TACHO_AID, guard);
    }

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
    if (withSecondGeneration) {
        inSecondGeneration(*card, guard, [&] { appendGen2Records(*card, guard, ddd, step); });
    }
    return ddd;
}

std::optional<std::chrono::system_clock::time_point> DriverCard::readLastDownloadTime()
{
    auto guard = card->beginTransaction();
    return lastDownloadTime(*card, guard);
}

std::optional<std::chrono::system_clock::time_point>
DriverCard::readSecondGenerationLastDownloadTime()
{
    requireSecondGeneration();
    auto guard = card->beginTransaction();
    return inSecondGeneration(*card, guard, [&] { return lastDownloadTime(*card, guard); });
}

void DriverCard::updateSecondGenerationLastDownloadTime(std::chrono::system_clock::time_point when)
{
    requireSecondGeneration();
    auto guard = card->beginTransaction();
    time::CardTime const stamp = time::toCardFormat(when);
    inSecondGeneration(*card, guard, [&] { writeLastDownloadTime(*card, guard, stamp); });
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
    writeLastDownloadTime(*card, guard, stamp);
}

} // namespace tvxcard
