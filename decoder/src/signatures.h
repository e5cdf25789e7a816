#pragma once

#include "ddd/document.h"
#include "fields.h"

#include <functional>
#include <map>

namespace ddd::detail {

// Checks the EF signatures of one DF (generation 1 or 2) into `result.signatures`: every EF a
// download signs (an optional one only when the file has its content), and any other EF that
// comes with a signature record. `check(content, signature)` is empty when no key can be trusted:
// every present signature is then "invalid", with a note.
void judgeSignatures(int generation, const std::map<std::uint16_t, Bytes>& contents,
                     const std::map<std::uint16_t, Bytes>& signatures,
                     const std::function<bool(Bytes, Bytes)>& check, Verification& result);

} // namespace ddd::detail
