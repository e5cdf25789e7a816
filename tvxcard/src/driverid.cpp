#include "tvxcard/driverid.h"

#include <regex>
#include <stdexcept>

namespace tvxcard {

namespace {
constexpr std::size_t IDENTIFICATION_SIZE = 143;
constexpr std::size_t CARD_NUMBER_OFFSET = 1;
constexpr std::size_t CARD_NUMBER_LENGTH = 16;
constexpr std::size_t SURNAME_OFFSET = 66;
constexpr std::size_t FIRST_NAMES_OFFSET = 102;
constexpr std::size_t NAME_LENGTH = 35;

std::string bytesAt(pcsc_cpp::byte_vector const& data, std::size_t offset, std::size_t length)
{
    return std::string(data.begin() + static_cast<long>(offset),
                       data.begin() + static_cast<long>(offset + length));
}
} // namespace

std::string normaliseSpaces(std::string const& name)
{
    static std::regex const spaces("^ +| +$|( ) +", std::regex::ECMAScript);
    return std::regex_replace(name, spaces, "$1");
}

DriverID::DriverID(pcsc_cpp::byte_vector const& card_data)
{
    if (card_data.size() != IDENTIFICATION_SIZE) {
        throw std::runtime_error("tvxcard::DriverID::DriverID(): Cannot construct object: Wrong "
                                 "card_data size: Expected 143 , got " +
                                 std::to_string(card_data.size()));
    }
    cardNum = bytesAt(card_data, CARD_NUMBER_OFFSET, CARD_NUMBER_LENGTH);
    surnames = normaliseSpaces(bytesAt(card_data, SURNAME_OFFSET, NAME_LENGTH));
    prenames = normaliseSpaces(bytesAt(card_data, FIRST_NAMES_OFFSET, NAME_LENGTH));
    surnamesCodePage = card_data[SURNAME_OFFSET - 1];
    prenamesCodePage = card_data[FIRST_NAMES_OFFSET - 1];
}

std::string DriverID::getFilteredCardNum() const
{
    std::string filtered;
    for (char c : cardNum) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            filtered.push_back(c);
        }
    }
    return filtered;
}

} // namespace tvxcard
