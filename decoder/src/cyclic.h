#pragma once

// What the cyclic EFs of both generations share: slots sized by Application_Identification, a
// newest-record pointer, records never written.

#include "efs.h"

#include <optional>
#include <string>
#include <vector>

namespace ddd::detail {

// A record that was never written: all bytes 00 or all FF.
bool isUnused(Bytes record);

// The number of records an EF holds: as Application_Identification states it, or as the
// content's length gives it when that EF was missing.
struct Layout
{
    std::size_t declared = 0; // records the card says the EF has
    std::size_t readable = 0; // records whose bytes are all in the file
};
// `ef` names the EF in the warning ("EF Places").
Layout layout(const std::string& ef, Bytes content, std::size_t header, std::size_t recordSize,
              std::optional<std::size_t> declared, Context& context);

// Records of a ring of slots in age order: the one after the newest is the oldest. A pointer
// outside the slots gives slot order with a warning.
std::vector<std::size_t> ringOrder(const std::string& ef, std::size_t newest, const Layout& slots,
                                   Context& context);

} // namespace ddd::detail
