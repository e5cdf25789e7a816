#include "fields.h"

#include <cardtext/cardtext.h>

#include <array>
#include <cstdio>

namespace ddd::detail {

unsigned be16(Bytes b, std::size_t offset)
{
    return static_cast<unsigned>(b[offset]) << 8 | b[offset + 1];
}

unsigned long be24(Bytes b, std::size_t offset)
{
    return static_cast<unsigned long>(b[offset]) << 16 |
           static_cast<unsigned long>(b[offset + 1]) << 8 | b[offset + 2];
}

std::uint32_t be32(Bytes b, std::size_t offset)
{
    return static_cast<std::uint32_t>(b[offset]) << 24 |
           static_cast<std::uint32_t>(b[offset + 1]) << 16 |
           static_cast<std::uint32_t>(b[offset + 2]) << 8 | b[offset + 3];
}

std::string isoTime(std::uint32_t secondsSince1970)
{
    // Days to a proleptic Gregorian date (the well-known era-based algorithm); no time zone
    // database and no locale involved, so the text is the same on every machine.
    const long days = static_cast<long>(secondsSince1970 / 86400);
    const unsigned long secondsOfDay = secondsSince1970 % 86400;
    const long z = days + 719468;
    const long era = z / 146097;
    const long dayOfEra = z - era * 146097;
    const long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long mp = (5 * dayOfYear + 2) / 153;
    const long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[32];
    std::snprintf(text, sizeof text, "%04ld-%02ld-%02ldT%02lu:%02lu:%02luZ", year, month, day,
                  secondsOfDay / 3600, secondsOfDay / 60 % 60, secondsOfDay % 60);
    return text;
}

json::Value timeReal(Bytes b, std::size_t offset)
{
    return isoTime(be32(b, offset));
}

json::Value datef(Bytes b, std::size_t offset)
{
    const json::Value year = bcdNumber(b.subspan(offset, 2));
    const json::Value month = bcdNumber(b.subspan(offset + 2, 1));
    const json::Value day = bcdNumber(b.subspan(offset + 3, 1));
    if (year.isNull() || month.isNull() || day.isNull())
        return nullptr;
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(year.asInteger()),
                  static_cast<int>(month.asInteger()), static_cast<int>(day.asInteger()));
    return std::string(text);
}

json::Value bcdNumber(Bytes b)
{
    long long value = 0;
    for (const unsigned char byte : b) {
        if ((byte >> 4) > 9 || (byte & 0x0F) > 9)
            return nullptr;
        value = value * 100 + (byte >> 4) * 10 + (byte & 0x0F);
    }
    return value;
}

std::string hex(Bytes b)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(b.size() * 2);
    for (const unsigned char byte : b) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

std::string nationCode(unsigned nation)
{
    static const std::array<const char*, 0x38> codes = {
        "",    "A",   "AL",  "AND", "ARM", "AZ", "B",  "BG", "BIH", "BY", "CH",  "CY",  "CZ", "D",
        "DK",  "E",   "EST", "F",   "FIN", "FL", "FR", "UK", "GE",  "GR", "H",   "HR",  "I",  "IRL",
        "IS",  "KZ",  "L",   "LT",  "LV",  "M",  "MC", "MD", "MK",  "N",  "NL",  "P",   "PL", "RO",
        "RSM", "RUS", "S",   "SK",  "SLO", "TM", "TR", "UA", "V",   "YU", "MNE", "SRB", "UZ", "TJ"};
    if (nation < codes.size())
        return codes[nation];
    switch (nation) {
    case 0xFD:
        return "EC";
    case 0xFE:
        return "EUR";
    case 0xFF:
        return "WLD";
    default:
        return "";
    }
}

std::string name(Bytes b, std::size_t offset)
{
    return decodeCardText(b[offset], b.subspan(offset + 1, 35));
}

std::string ia5(Bytes b, std::size_t offset, std::size_t length)
{
    return decodeCardText(1, b.subspan(offset, length));
}

json::Value vehicleRegistration(Bytes b, std::size_t offset)
{
    json::Value out = json::Value::object();
    putNation(out, "VehicleRegistrationNation", b[offset]);
    out["VehicleRegistrationNumber"] = decodeCardText(b[offset + 1], b.subspan(offset + 2, 13));
    return out;
}

void putNation(json::Value& object, const std::string& prefix, unsigned nation)
{
    object[prefix] = nation;
    object[prefix + "Code"] = nationCode(nation);
}

bool allBytesAre(Bytes b, unsigned char value)
{
    for (const unsigned char byte : b) {
        if (byte != value)
            return false;
    }
    return true;
}

namespace {

long signed24(Bytes b, std::size_t offset)
{
    const long value = static_cast<long>(be24(b, offset));
    return value >= 0x800000 ? value - 0x1000000 : value;
}

} // namespace

json::Value gnssPlaceRecord(Bytes b, std::size_t offset, bool withAuthenticationStatus)
{
    json::Value place = json::Value::object();
    place["TimeStamp"] = timeReal(b, offset);
    place["GnssAccuracy"] = b[offset + 4];
    json::Value& coordinates = place["GeoCoordinates"] = json::Value::object();
    coordinates["Latitude"] = signed24(b, offset + 5);
    coordinates["Longitude"] = signed24(b, offset + 8);
    if (withAuthenticationStatus)
        place["AuthenticationStatus"] = b[offset + 11];
    return place;
}

json::Value specificConditionRecord(Bytes b, std::size_t offset)
{
    json::Value record = json::Value::object();
    record["Type"] = "SpecificConditionRecord";
    record["EntryTime"] = timeReal(b, offset);
    record["SpecificConditionType"] = b[offset + 4];
    return record;
}

} // namespace ddd::detail
