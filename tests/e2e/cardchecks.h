#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Checks of downloaded card data written independently of the simulator, so that a fault in the
// simulator's own DDD or certificate code cannot hide itself.
namespace CardChecks {

using Bytes = std::vector<unsigned char>;

struct Record
{
    unsigned fileId = 0;
    unsigned char kind = 0;
    Bytes value;
    bool operator==(const Record&) const = default;
};

// Throws std::runtime_error for a truncated file.
std::vector<Record> parseRecords(const Bytes& ddd);
Bytes serializeRecords(const std::vector<Record>& records);

struct PublicKey
{
    Bytes reference; // 8-byte key identifier
    Bytes modulus;   // 128 bytes
    Bytes exponent;  // 8 bytes
};

// The 144-byte root key record: identifier, modulus, exponent.
PublicKey keyFromRecord(const Bytes& record);
// Opens a 194-byte first-generation certificate with the signer's key (ISO/IEC 9796-2, SHA-1)
// and returns the key it certifies; nothing when the certificate does not verify.
std::optional<PublicKey> openCertificate(const Bytes& certificate, const PublicKey& signer);
// PKCS#1 v1.5 with SHA-1 over content, checked by libcrypto's own verifier.
bool verifySignature(const PublicKey& key, const Bytes& content, const Bytes& signature);

// Second generation: card verifiable certificates and ECDSA, read the way the annex describes
// them, independently of the simulator's own TLV and certificate code.
struct EcPublicKey
{
    Bytes reference;     // certificate holder reference, 8 bytes
    Bytes curveOid;      // value bytes of the domain parameters' object identifier
    Bytes point;         // uncompressed public point 04 || X || Y
    Bytes authorisation; // certificate holder authorisation, 7 bytes
};

// The parts of a CV certificate (7F21 { 7F4E body, 5F37 signature }); nothing when the
// structure is broken.
struct CvCertificate
{
    Bytes body; // the complete 7F4E object, tag and length included: what the signature covers
    Bytes authorityReference;
    EcPublicKey key;
    std::uint32_t effectiveDate = 0;
    std::uint32_t expirationDate = 0;
    Bytes signature; // r || s
};
std::optional<CvCertificate> parseCvCertificate(const Bytes& certificate);
// Checks the certificate's signature with the signer's key and that its authority reference
// names the signer; returns the key it certifies.
std::optional<EcPublicKey> openCvCertificate(const Bytes& certificate, const EcPublicKey& signer);
// A root is published as its self-signed certificate.
std::optional<EcPublicKey> rootFromCertificate(const Bytes& certificate);
// ECDSA with plain r || s over content, hashed with SHA-256, -384 or -512 by the key's size.
bool verifyEcSignature(const EcPublicKey& key, const Bytes& content, const Bytes& signature);
// Size in bytes of one coordinate of the key's curve (32, 48, 64 or 66).
std::size_t fieldBytes(const EcPublicKey& key);

} // namespace CardChecks
