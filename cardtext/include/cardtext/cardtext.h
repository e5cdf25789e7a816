#pragma once

#include <span>
#include <string>
#include <string_view>

// Card text: names and plates as tachograph cards store them, a code-page byte naming the part
// of ISO/IEC 8859 in which the following bytes are written.

// The bytes decoded by ISO/IEC 8859-<codePage> (1 to 16) into UTF-8, with leading and trailing
// spaces, NULs and other control characters removed. Code page 0, 12 (which ISO/IEC 8859 does not
// have), 17 to 255 and 0xFF ("no text") are read as ISO/IEC 8859-1: that never fails and keeps the
// common Latin text readable; 0xFF bytes at either end count as padding for those. A byte that
// the code page leaves undefined becomes U+FFFD. The result is always valid UTF-8.
std::string decodeCardText(unsigned char codePage, std::span<const unsigned char> bytes);

// UTF-8 text as plain ASCII for file names: German umlauts as ae/oe/ue and ß as ss (capitals as
// Ae/Oe/Ue, or AE/OE/UE inside an upper-case word), other Latin letters without their accents,
// Greek and Cyrillic transliterated letter by letter. ASCII letters, digits and '-' stay;
// everything else, invalid UTF-8 included, becomes "_".
std::string asciiTransliteration(std::string_view utf8);
