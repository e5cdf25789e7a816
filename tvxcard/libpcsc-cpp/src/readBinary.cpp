#include "pcsc-cpp/errors.h"
#include "pcsc-cpp/smartcard.h"
#include "utils.h"

#include <algorithm>
#include <stdexcept>

namespace pcsc_cpp {

namespace {
// READ BINARY with INS B0 has 15 offset bits: with bit 8 of P1 set the card reads P1 as a
// short file identifier instead, so larger offsets would fetch other bytes.
constexpr unsigned long MAX_OFFSET = 0x7FFF;
constexpr unsigned long MAX_BLOCK = 255;
} // namespace

byte_vector readBinary(SmartCard const& card, unsigned long length, unsigned long blockLength)
{
    if (length == 0) {
        return {};
    }
    if (blockLength == 0 || blockLength > MAX_BLOCK) {
        throw std::invalid_argument("readBinary(): Invalid block length: " +
                                    std::to_string(blockLength) + locationSuffix("readBinary"));
    }
    unsigned long const lastOffset = (length - 1) / blockLength * blockLength;
    if (lastOffset > MAX_OFFSET) {
        throw std::invalid_argument("readBinary(): Length too large for READ BINARY: " +
                                    std::to_string(length) + locationSuffix("readBinary"));
    }

    byte_vector result;
    result.reserve(length);
    unsigned long offset = 0;
    unsigned long remaining = length;
    unsigned long block = blockLength;
    // A block that came back short or long puts later bytes at the wrong offsets even when the
    // total happens to match.
    bool everyBlockComplete = true;
    while (remaining != 0) {
        block = std::min(block, remaining);
        CommandApdu const command{0x00,
                                  0xB0,
                                  static_cast<std::uint8_t>((offset >> 8) & 0xFF),
                                  static_cast<std::uint8_t>(offset & 0xFF),
                                  static_cast<std::uint16_t>(block & 0xFF),
                                  {}};
        ResponseApdu const response = card.transmit(command);
        everyBlockComplete = everyBlockComplete && response.data.size() == block;
        result.insert(result.end(), response.data.begin(), response.data.end());
        offset += block;
        remaining -= block;
    }
    if (result.size() != length || !everyBlockComplete) {
        throw Error("readBinary(): Invalid length: " + std::to_string(result.size()) +
                    locationSuffix("readBinary"));
    }
    return result;
}

} // namespace pcsc_cpp
