#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tachosim {

using Bytes = std::vector<unsigned char>;

// Two lower-case digits per byte, no separators: the form the program logs and the trace prints.
std::string toHex(const Bytes& bytes);
// A file identifier as its four digits, "0528".
std::string fileIdHex(unsigned fileId);
// Accepts upper or lower case, ignores spaces; throws std::invalid_argument on anything else.
Bytes fromHex(std::string_view hex);

void appendU16(Bytes& out, unsigned value);
void appendU24(Bytes& out, unsigned long value);
void appendU32(Bytes& out, std::uint32_t value);
unsigned readU16(const Bytes& in, std::size_t offset);
// BER-TLV with a one- or two-byte tag and a definite length in the fewest bytes (xx, 81 xx or
// 82 xx xx); throws std::invalid_argument above 65535 bytes.
Bytes tlv(unsigned tag, const Bytes& value);

} // namespace tachosim
