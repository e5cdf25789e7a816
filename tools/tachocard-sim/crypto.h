#pragma once

#include "bytes.h"

#include <array>
#include <cstdint>
#include <memory>

struct evp_pkey_st;

namespace tachosim {

inline constexpr std::size_t keyBytes = 128; // RSA-1024, as on first-generation cards

Bytes sha1(const Bytes& data);

// An RSA-1024 key pair generated at start; nothing is ever written to disk except the public
// parts (certificates, root key file), so a test key can never be mistaken for a real one.
class RsaKey final
{
public:
    static RsaKey generate();

    Bytes modulus() const;   // exactly 128 bytes
    Bytes exponent8() const; // public exponent as 8 bytes, most significant first
    // Raw private-key operation on a 128-byte block that is smaller than the modulus.
    Bytes privateOperation(const Bytes& block) const;
    // PKCS#1 v1.5 signature over an SHA-1 digest, the card's answer to PSO COMPUTE DIGITAL
    // SIGNATURE.
    Bytes signSha1Digest(const Bytes& digest) const;

private:
    struct Deleter
    {
        void operator()(evp_pkey_st* key) const;
    };
    RsaKey() = default;
    std::shared_ptr<evp_pkey_st> m_key;
};

// First-generation certificate (194 bytes): signature with message recovery after
// ISO/IEC 9796-2 (SHA-1) over the first 106 content bytes, then the 58 remaining content bytes,
// then the authority reference of the signer.
struct CertificateFields
{
    Bytes authorityReference;  // 8 bytes: key identifier of the signing key
    Bytes holderAuthorisation; // 7 bytes
    std::uint32_t endOfValidity = 0xFFFFFFFF;
    Bytes holderReference; // 8 bytes: key identifier of the certified key
};
Bytes makeCertificate(const RsaKey& signer, const CertificateFields& fields, const RsaKey& subject);

// The 144-byte public key layout of the root: key identifier (8), modulus (128), exponent (8).
Bytes publicKeyRecord(const Bytes& keyIdentifier, const RsaKey& key);

} // namespace tachosim
