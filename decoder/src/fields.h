#pragma once

// Data elements that several card files share: numbers, times, nations, names, plates.

#include "ddd/json.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ddd::detail {

using Bytes = std::span<const unsigned char>;

// Big-endian numbers; the caller has checked that the bytes are there.
unsigned be16(Bytes b, std::size_t offset);
unsigned long be24(Bytes b, std::size_t offset);
std::uint32_t be32(Bytes b, std::size_t offset);

// TimeReal: "2016-01-31T00:00:00Z".
std::string isoTime(std::uint32_t secondsSince1970);
json::Value timeReal(Bytes b, std::size_t offset);
// Datef (BCD yyyy mm dd): "1978-04-12", or null when a digit is not BCD.
json::Value datef(Bytes b, std::size_t offset);
// BCD digits as a number, or null when a nibble is above 9.
json::Value bcdNumber(Bytes b);

std::string hex(Bytes b);
// NationNumeric as the alpha code of the regulation ("D", "NL", "EC"); empty when unknown.
std::string nationCode(unsigned nation);

// Name: code page byte and 35 bytes of text.
std::string name(Bytes b, std::size_t offset);
// IA5String: trimmed ASCII; stray bytes decoded as ISO/IEC 8859-1 so that nothing is lost.
std::string ia5(Bytes b, std::size_t offset, std::size_t length);
// VehicleRegistrationIdentification (15 bytes): nation, code page, 13 bytes of text.
json::Value vehicleRegistration(Bytes b, std::size_t offset);
// Sets `<prefix>` to the nation number and `<prefix>Code` to its alpha code.
void putNation(json::Value& object, const std::string& prefix, unsigned nation);

bool allBytesAre(Bytes b, unsigned char value);

// Generation 2: GNSSPlaceRecord (11 bytes: time stamp, accuracy, latitude and longitude as
// signed 24-bit +-DDMM.M x 10), or GNSSPlaceAuthRecord (12) with the authentication status.
json::Value gnssPlaceRecord(Bytes b, std::size_t offset, bool withAuthenticationStatus);

// SpecificConditionRecord (5 bytes: entry time, condition type), the same in both generations.
json::Value specificConditionRecord(Bytes b, std::size_t offset);

} // namespace ddd::detail
