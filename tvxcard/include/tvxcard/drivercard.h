#pragma once

#include "driverid.h"

#include <pcsc-cpp/pcsc-cpp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tvxcard {

// A connected first-generation driver card. Constructing it is the test whether the card is one:
// it selects the tachograph application and reads EF Application_Identification, and throws
// (std::exception) otherwise.
class DriverCard final
{
public:
    explicit DriverCard(std::unique_ptr<pcsc_cpp::SmartCard> card);
    DriverCard(DriverCard const&) = delete;
    DriverCard& operator=(DriverCard const&) = delete;

    DriverID downloadDriverID();

    // Calls of the download's progress callback: EF ICC, EF IC, the record counts, and one per
    // downloaded EF.
    static constexpr int DOWNLOAD_STEPS = 16;

    // The complete DDD file, in one transaction; `progress` (may be empty) is called after each
    // of the DOWNLOAD_STEPS steps. Every EF of the tachograph application but EF Card_Download
    // is there, each signed by the card except the certificates. Any failure throws and
    // returns nothing.
    pcsc_cpp::byte_vector downloadESMData(std::function<void()> progress = {});

    // The time EF Card_Download holds: when the card was last downloaded. Nothing when it holds
    // none (all zero). Throws like the other reads.
    std::optional<std::chrono::system_clock::time_point> readLastDownloadTime();

    // Writes the current time into EF Card_Download.
    void updateLastDownloadTime();
    // The same with a given point in time; nothing is sent when it cannot be stored on the card.
    void updateLastDownloadTime(std::chrono::system_clock::time_point when);

    pcsc_cpp::SmartCard& smartCard() { return *card; }

private:
    std::unique_ptr<pcsc_cpp::SmartCard> card;
};

} // namespace tvxcard
