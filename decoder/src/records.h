#pragma once

#include "efs.h"

#include <vector>

namespace ddd::detail {

// One record of the file: file identifier, kind (00 content, 01 signature of DF Tachograph; 02
// content, 03 signature of DF Tachograph_G2), big-endian length, value.
struct Record
{
    std::uint16_t fileId = 0;
    unsigned char kind = 0;
    Bytes value;
};

inline constexpr unsigned char kKindContent = 0x00;
inline constexpr unsigned char kKindSignature = 0x01;
inline constexpr unsigned char kKindContentG2 = 0x02;
inline constexpr unsigned char kKindSignatureG2 = 0x03;

// The records one after the other. A header cut short ends the list; a value that runs past the
// end of the file is kept as far as it goes. Both are warned about.
std::vector<Record> splitRecords(Bytes file, Context& context);

} // namespace ddd::detail
