#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcsc_cpp {

using byte_vector = std::vector<unsigned char>;

// Every byte as two lower-case hex digits, no separators: {0x6A, 0x82} gives "6a82".
std::string bytes2hexstr(byte_vector const& bytes);

// A short command APDU. `le` 1..256 is sent as one byte (256 as 0x00); LE_NOT_PRESENT sends none.
struct CommandApdu
{
    static constexpr std::uint16_t LE_NOT_PRESENT = 0xFFFF;

    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    std::uint16_t le = LE_NOT_PRESENT;
    byte_vector data;

    // The bytes sent to the card. Throws std::invalid_argument for 256 or more data bytes
    // ("Command chaining not supported") and for le above 256 ("LE larger than response size").
    byte_vector toBytes() const;
};

struct ResponseApdu
{
    static constexpr std::uint8_t OK = 0x90;
    static constexpr std::uint8_t MORE_DATA_AVAILABLE = 0x61;

    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    byte_vector data;

    // Splits an answer into data and the two trailing status bytes; throws std::invalid_argument
    // for fewer than two bytes.
    static ResponseApdu fromBytes(byte_vector bytes);

    // The data followed by sw1 and sw2, as the card sent it.
    byte_vector toBytes() const;
    bool isOK() const { return sw1 == OK && sw2 == 0x00; }
};

} // namespace pcsc_cpp
