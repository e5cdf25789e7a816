#pragma once

#include <winscard.h>

#include <source_location>
#include <string>
#include <string_view>

namespace pcsc_cpp {

// " in <path from its last src component>:<line>:<operation>", the tail of every message this
// layer builds itself.
std::string locationSuffix(std::string_view operation,
                           std::source_location location = std::source_location::current());

// The source path from its last "src" component on ("src/SmartCard.cpp").
std::string_view pathFromSrc(std::string_view path);

// Throws the class that the result table assigns to `result`.
[[noreturn]] void throwScardError(char const* scardFunction, LONG result,
                                  std::string_view operation, std::source_location location);

inline void verifyScardResult(char const* scardFunction, LONG result, std::string_view operation,
                              std::source_location location = std::source_location::current())
{
    if (result != SCARD_S_SUCCESS) {
        throwScardError(scardFunction, result, operation, location);
    }
}

} // namespace pcsc_cpp
