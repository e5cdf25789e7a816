#pragma once

// Building blocks shared by the synthetic card's two applications: the same driver, the same
// days and the same activities in DF Tachograph and DF Tachograph_G2.

#include "bytes.h"

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

namespace tachosim::synthetic {

inline constexpr unsigned char nationNetherlands = 0x26;
inline constexpr unsigned char nationGermany = 0x0D;
inline constexpr unsigned char codePageLatin1 = 0x01;
inline constexpr int eventsPerType = 12;
inline constexpr int faultsPerType = 24;
inline constexpr unsigned activityStructureLength = 13776;
inline constexpr unsigned vehicleRecords = 200;
inline constexpr unsigned placeRecords = 112;
inline constexpr std::uint32_t secondsPerDay = 86400;
inline constexpr unsigned long firstOdometer = 412307;
inline constexpr unsigned firstBlockCounter = 17;
inline constexpr unsigned workingMinutes = 610; // from the first entry to the card's withdrawal
inline const std::string plate = "12-BXL-4";

void appendPadded(Bytes& out, const Bytes& text, std::size_t width, unsigned char fill = ' ');
void appendText(Bytes& out, const std::string& ascii, std::size_t width);
// Name with code page: one code page byte, then 35 bytes of text.
void appendName(Bytes& out, const std::string& utf8);
unsigned char bcd(int value);
// Vehicle registration: nation, code page, 13 characters.
void appendRegistration(Bytes& out, const std::string& plate);
// A small deterministic generator so that a given day always looks the same.
std::uint32_t mix(std::uint32_t x);

enum Activity : unsigned
{
    Rest = 0,
    Availability = 1,
    Work = 2,
    Driving = 3
};

struct Day
{
    std::uint32_t midnight; // UTC
    bool working;
    unsigned startMinute;
    unsigned distance;
};

// ActivityChangeInfo 'scpaattttttttttt': slot, crew status, card absent, activity, minute of day.
unsigned change(bool cardAbsent, Activity activity, unsigned minute);
std::vector<unsigned> changesOf(const Day& day);
// The days before the one of now, oldest first: working days Monday to Friday.
std::vector<Day> daysUpTo(std::time_t now, int count);
// CardDriverActivity: both pointers, then the ring of daily records.
Bytes driverActivity(const std::vector<Day>& days,
                     unsigned structureLength = activityStructureLength);
Bytes bytesOf(std::initializer_list<unsigned> values);

} // namespace tachosim::synthetic
