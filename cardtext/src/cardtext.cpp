#include "cardtext/cardtext.h"

#include <stdexcept>

std::string decodeCardText(unsigned char, std::span<const unsigned char>)
{
    throw std::logic_error("decodeCardText not implemented yet");
}

std::string asciiTransliteration(std::string_view)
{
    throw std::logic_error("asciiTransliteration not implemented yet");
}
