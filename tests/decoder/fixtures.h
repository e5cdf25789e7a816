#pragma once

// DDD files for the decoder tests, made at test time by the card simulator's core: a synthetic
// card signed by a test chain, and the means to reorder, change and damage it.

#include <cardimage.h>
#include <ddd.h>
#include <synthetic.h>

#include <cstdint>
#include <ctime>
#include <vector>

namespace fixtures {

using Bytes = std::vector<unsigned char>;

// 2025-12-12 00:00:00 UTC: the synthetic days end the day before.
inline constexpr std::time_t kNow = 1765497600;
inline constexpr std::uint32_t kDay = 86400;

// One test chain per process (key generation is slow), and its 144-byte root key file.
const tachosim::TestChain& chain();
Bytes rootKey();
// The root key of another chain: a root that is trusted but did not sign this card.
Bytes otherRootKey();

tachosim::CardImage syntheticCard(int days = 28);
// The simulator's second-generation card (both DFs) on its default curve, and the
// self-signed certificate of its G2 test root.
tachosim::CardImage syntheticCardG2(int days = 28);
Bytes rootG2();
// The file as this program writes it (and the simulator's image adds EF Card_Download).
Bytes ddd(const tachosim::CardImage& card);
Bytes serialize(const std::vector<tachosim::DddRecord>& records);
// The card's signature of `content`.
Bytes signature(const Bytes& content);

// Offset of the value of the first record of `fileId` and `kind` in a DDD file; throws when
// there is none.
std::size_t valueOffset(const Bytes& ddd, unsigned fileId, unsigned char kind = 0);

// EF Driver_Activity_Data with a ring of `length` bytes whose first day record starts at
// `start`; the records follow one another and wrap at the end of the ring.
struct DaySpec
{
    std::uint32_t midnight;
    unsigned distance;
    std::vector<unsigned> changes; // ActivityChangeInfo words
};
Bytes activityEf(std::size_t length, std::size_t start, const std::vector<DaySpec>& days);
// ActivityChangeInfo 'scpaattttttttttt'.
unsigned change(bool cardAbsent, unsigned activity, unsigned minute, bool crew = false);
// Sets activityStructureLength in EF Application_Identification.
void setActivityStructureLength(tachosim::CardImage& card, unsigned length);

} // namespace fixtures
