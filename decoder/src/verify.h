#pragma once

// Appendix 11 of the card's regulation, first generation: certificates opened by ISO/IEC 9796-2
// message recovery and EF signatures after PKCS#1 v1.5, both RSA-1024 with SHA-1.

#include "fields.h"

#include <array>
#include <optional>
#include <vector>

namespace ddd::detail {

struct PublicKey
{
    std::array<unsigned char, 8> keyIdentifier{};
    std::vector<unsigned char> modulus;  // 128 bytes
    std::vector<unsigned char> exponent; // 8 bytes
};

// A 144-byte root key file: key identifier, modulus, exponent. Throws std::invalid_argument.
PublicKey rootKeyFromFile(Bytes keyFile);

// The certified key of a 194-byte certificate that `signer` opens, or nullopt when the
// certificate does not verify with it.
struct OpenedCertificate
{
    PublicKey key; // keyIdentifier is the certificate holder reference
    std::array<unsigned char, 8> authorityReference{};
    std::uint32_t endOfValidity = 0;
};
std::optional<OpenedCertificate> openCertificate(Bytes certificate, const PublicKey& signer);

// True when `signature` is the signer's PKCS#1 v1.5 signature of SHA-1(`data`).
bool verifySignature(Bytes data, Bytes signature, const PublicKey& signer);

// The certification authority reference in clear at the end of a certificate.
std::array<unsigned char, 8> authorityReferenceOf(Bytes certificate);

} // namespace ddd::detail
