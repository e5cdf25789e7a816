#pragma once

#include "bytes.h"

#include <string>
#include <vector>

namespace tachosim {

struct DddRecord
{
    unsigned fileId = 0;    // high byte first, e.g. 0x0520
    unsigned char kind = 0; // 0x00 content, 0x01 signature; 0x02, 0x03 the same in DF Tachograph_G2
    Bytes value;
};

inline constexpr unsigned char kindContent = 0x00;
inline constexpr unsigned char kindSignature = 0x01;
inline constexpr unsigned char kindContentG2 = 0x02;
inline constexpr unsigned char kindSignatureG2 = 0x03;

// A truncated record or a value longer than the rest of the file is an error, not a short EF:
// a card built from half a file would hand out data that was never on the real card.
std::vector<DddRecord> parseDdd(const Bytes& file);
Bytes serializeDdd(const std::vector<DddRecord>& records);

Bytes readFile(const std::string& path);
// Writes through a temporary file and a rename so that an interrupted write leaves no half file.
void writeFileAtomically(const std::string& path, const Bytes& content);

} // namespace tachosim
