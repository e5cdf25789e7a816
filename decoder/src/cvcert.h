#pragma once

// Card-verifiable certificates of the second generation (Appendix 11 of the card's regulation,
// part B: DER-encoded, certificate profile version 1) and ECDSA on their curves.

#include "fields.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace ddd::detail {

// The elliptic curves a certificate may name.
struct Curve
{
    const char* name;        // "brainpoolP256r1"
    const char* opensslName; // the group name libcrypto knows it by
    std::size_t fieldBytes;  // 32, 48, 64 or 66: each half of a plain r||s signature
    const char* digest;      // SHA-256, SHA-384 or SHA-512 by the key size
};
// The curve of a DER object identifier's content bytes, or nullptr.
const Curve* curveOf(Bytes oid);

struct CvCertificate
{
    Bytes encoded; // the whole 7F21 object
    Bytes body;    // the 7F4E object with its tag and length: what the signature covers
    Bytes signature;
    unsigned profile = 0;
    std::array<unsigned char, 8> authorityReference{}; // CAR
    Bytes authorisation;                               // CHA, 7 bytes
    Bytes curveOid;
    const Curve* curve = nullptr; // nullptr for an OID that is no allowed curve
    Bytes publicPoint;
    std::array<unsigned char, 8> holderReference{}; // CHR
    std::uint32_t effectiveDate = 0;
    std::uint32_t expirationDate = 0;
};

// Parses the certificate at the start of `bytes` (bytes after it are ignored). nullopt with the
// reason in `why` when its objects are not those of profile version 1 in their order. The
// profile byte itself is kept, not judged: the layout is what decides.
std::optional<CvCertificate> parseCvCertificate(Bytes bytes, std::string* why);

// A public key ready for checking signatures.
class EcKey final
{
public:
    // nullopt unless the point is 04 || X || Y on a known curve.
    static std::optional<EcKey> fromCertificate(const CvCertificate& certificate);

    const Curve& curve() const { return *m_curve; }
    // True when `signature` is this key's plain r||s ECDSA signature of `data`, hashed by the
    // key's size.
    bool verify(Bytes data, Bytes signature) const;

private:
    const Curve* m_curve = nullptr;
    std::shared_ptr<void> m_key; // EVP_PKEY
};

} // namespace ddd::detail
