#include "tvxcard/cardtime.h"

#include <cstdint>
#include <ctime>
#include <stdexcept>

namespace tvxcard::time {

CardTime toCardFormat(std::chrono::system_clock::time_point when)
{
    auto const seconds = static_cast<std::int64_t>(std::chrono::system_clock::to_time_t(when));
    if (seconds >= (std::int64_t{1} << 32)) {
        throw std::runtime_error("tvxcard::time::nowToCardFormat(): Current time too large to "
                                 "store as timestamp on card");
    }
    // A clock before 1970 would wrap to a date far in the future.
    if (seconds < 0) {
        throw std::runtime_error("tvxcard::time::nowToCardFormat(): Current time before 1970 "
                                 "cannot be stored as timestamp on card");
    }
    auto const value = static_cast<std::uint32_t>(seconds);
    return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

CardTime nowToCardFormat()
{
    return toCardFormat(std::chrono::system_clock::now());
}

} // namespace tvxcard::time
