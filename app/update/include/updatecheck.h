#pragma once

#include "update.h"

#include <optional>

namespace tachyra {

namespace net {
class HttpFetch;
} // namespace net

// The start-up check's reading of a finished manifest request: logs what it found and returns
// the update when the manifest offers a newer version. Failures (no answer, a malformed
// manifest) are logged only; the user is not bothered at start-up.
std::optional<Update> newerUpdateIn(const net::HttpFetch& reply);

} // namespace tachyra
