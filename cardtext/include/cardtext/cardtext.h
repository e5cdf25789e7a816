#pragma once

#include <span>
#include <string>
#include <string_view>

// Card text: names and plates as stored on tachograph cards, a code-page byte followed by
// ISO/IEC 8859 text.

// The bytes decoded by the ISO/IEC 8859 part named by codePage (1..16) into UTF-8, with leading
// and trailing blanks and NUL padding removed. codePage 0 or an unknown part (12 does not exist,
// 0xFF means "no text") decodes printable ASCII and replaces every other byte by U+FFFD.
std::string decodeCardText(unsigned char codePage, std::span<const unsigned char> bytes);

// UTF-8 text as plain ASCII for file names: German umlauts as ae/oe/ue/ss, other Latin letters
// without their accents, Greek and Cyrillic transliterated, anything else "_".
std::string asciiTransliteration(std::string_view utf8);
