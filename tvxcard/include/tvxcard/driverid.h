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

private:
    std::string cardNum;
    std::string surnames;
    std::string prenames;
};

// Removes leading and trailing spaces and folds inner runs of spaces into one.
std::string normaliseSpaces(std::string const& name);

} // namespace tvxcard
