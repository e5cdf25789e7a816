#pragma once

#include <pcsc-cpp/apdu.h>

#include <string>

namespace tvxcard {

// The driver identification from EF Identification (143 bytes). Name bytes are kept as the card
// stores them; only runs of spaces are normalised.
class DriverID final
{
public:
    // Throws std::runtime_error unless card_data has exactly 143 bytes.
    explicit DriverID(pcsc_cpp::byte_vector const& card_data);

    // The 16 card-number bytes, unchanged (NUL and all).
    std::string getCardNum() const { return cardNum; }
    // The card number with everything but A-Z and 0-9 removed.
    std::string getFilteredCardNum() const;
    std::string getSurnames() const { return surnames; }
    std::string getPrenames() const { return prenames; }
    // The code page byte before each name (ISO/IEC 8859-n, 0xFF for none): the names are bytes
    // in that code page, not UTF-8.
    unsigned char getSurnamesCodePage() const { return surnamesCodePage; }
    unsigned char getPrenamesCodePage() const { return prenamesCodePage; }

private:
    std::string cardNum;
    std::string surnames;
    std::string prenames;
    unsigned char surnamesCodePage = 0xFF;
    unsigned char prenamesCodePage = 0xFF;
};

// Removes leading and trailing spaces and folds inner runs of spaces into one.
std::string normaliseSpaces(std::string const& name);

} // namespace tvxcard
