#pragma once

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

} // namespace CardChecks
