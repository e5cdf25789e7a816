#pragma once

#include <array>
#include <chrono>

// The card's time format: seconds since 1970-01-01 UTC as 4 bytes, most significant first.
namespace tvxcard::time {

using CardTime = std::array<unsigned char, 4>;

// Throws std::runtime_error for points in time that 32 unsigned bits cannot hold.
CardTime toCardFormat(std::chrono::system_clock::time_point when);
CardTime nowToCardFormat();

} // namespace tvxcard::time
