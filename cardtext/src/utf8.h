#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cardtext {

void appendUtf8(std::string& out, char32_t codePoint);

// The code point that starts at `position`, which then points past it; U+FFFD for a broken,
// overlong or surrogate sequence, of which one byte is consumed.
char32_t nextCodePoint(std::string_view text, std::size_t& position);

} // namespace cardtext
