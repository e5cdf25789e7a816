#pragma once

// Appendix 11 of the card's regulation, second generation: the chain root -> member-state CA
// certificate -> card sign certificate (with a link certificate across a root rollover), and the
// ECDSA signatures of the downloaded EFs.

#include "cvcert.h"
#include "ddd/document.h"

#include <map>
#include <vector>

namespace ddd::detail {

struct TrustedRootG2
{
    CvCertificate certificate;
    EcKey key;
};

// A root certificate file: one self-signed CV certificate. nullopt with the reason in `why`.
// The certificate keeps pointing into `file`.
std::optional<TrustedRootG2> rootCertificateFromFile(Bytes file, std::string* why);

Verification verifyG2(const std::map<std::uint16_t, Bytes>& contents,
                      const std::map<std::uint16_t, Bytes>& signatures,
                      const std::vector<TrustedRootG2>& roots);

} // namespace ddd::detail
