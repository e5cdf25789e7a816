#pragma once

#include "driverid.h"
#include "gen2.h"

#include <pcsc-cpp/pcsc-cpp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tvxcard {

// A connected driver card. Constructing it is the test whether the card is one: it selects the
// first-generation tachograph application and reads EF Application_Identification, and throws
// (std::exception) otherwise. Whether the card is of the second generation (holds DF
// Tachograph_G2 as well) is found out when first needed, by selecting that application.
class DriverCard final
{
public:
    explicit DriverCard(std::unique_ptr<pcsc_cpp::SmartCard> card);
    DriverCard(DriverCard const&) = delete;
    DriverCard& operator=(DriverCard const&) = delete;

    DriverID downloadDriverID();

    // Calls of the download's progress callback for a first-generation card: EF ICC, EF IC, the
    // record counts, and one per downloaded EF.
    static constexpr int DOWNLOAD_STEPS = 16;
    // For a second-generation card: those and the steps of DF Tachograph_G2.
    static constexpr int DOWNLOAD_STEPS_SECOND_GENERATION = DOWNLOAD_STEPS + GEN2_DOWNLOAD_STEPS;

    // Whether the card holds DF Tachograph_G2. Asks the card the first time (in a transaction
    // of its own, leaving DF Tachograph selected); throws like the other reads.
    bool isSecondGeneration();
    // The number of progress calls downloadESMData will make on this card.
    int downloadSteps();

    // The complete DDD file, in one transaction; `progress` (may be empty) is called after each
    // of the downloadSteps() steps. Every EF of the tachograph application but EF Card_Download
    // is there, each signed by the card except the certificates; on a second-generation card
    // followed by those of DF Tachograph_G2. Any failure throws and returns nothing. Leaves DF
    // Tachograph selected.
    pcsc_cpp::byte_vector downloadESMData(std::function<void()> progress = {});

    // The time EF Card_Download holds: when the card was last downloaded. Nothing when it holds
    // none (all zero). Throws like the other reads.
    std::optional<std::chrono::system_clock::time_point> readLastDownloadTime();

    // Writes the current time into EF Card_Download.
    void updateLastDownloadTime();
    // The same with a given point in time; nothing is sent when it cannot be stored on the card.
    void updateLastDownloadTime(std::chrono::system_clock::time_point when);

    // EF Card_Download of DF Tachograph_G2, on a second-generation card (std::logic_error on
    // others): read and written as above, DF Tachograph selected again afterwards.
    std::optional<std::chrono::system_clock::time_point> readSecondGenerationLastDownloadTime();
    void updateSecondGenerationLastDownloadTime(std::chrono::system_clock::time_point when);

    pcsc_cpp::SmartCard& smartCard() { return *card; }

private:
    bool knowGeneration(pcsc_cpp::SmartCard::TransactionGuard& guard);
    void requireSecondGeneration();

    std::unique_ptr<pcsc_cpp::SmartCard> card;
    std::optional<bool> secondGeneration;
};

} // namespace tvxcard
