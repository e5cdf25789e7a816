#pragma once

#include "bytes.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct evp_pkey_st;

namespace tachosim {

// The curves a second-generation tachograph key may use.
enum class Curve
{
    BrainpoolP256r1,
    BrainpoolP384r1,
    BrainpoolP512r1,
    NistP256,
    NistP384,
    NistP521
};

struct CurveInfo
{
    Curve curve;
    const char* name;        // as --curve takes it
    const char* opensslName; // group name for libcrypto
    Bytes oid;               // value bytes of the object identifier, without tag and length
    std::size_t fieldBytes;  // size of a coordinate and of each signature half
};

const CurveInfo& curveInfo(Curve curve);
const std::vector<CurveInfo>& allCurves();
// Takes the names above and the common aliases (secp256r1, P-256, ...); nothing for others.
std::optional<Curve> curveByName(std::string_view name);

// The hash that goes with a key of this size: SHA-256 up to 256 bits, SHA-384 for 384,
// SHA-512 above.
Bytes hashForCurve(Curve curve, const Bytes& data);

// An elliptic-curve key pair generated at start; only public parts ever leave the process.
class EcKey final
{
public:
    static EcKey generate(Curve curve);

    Curve curve() const { return m_curve; }
    // Uncompressed point: 04 || X || Y.
    Bytes publicPoint() const;
    // ECDSA over a digest, in plain form r || s with each half padded to the field size.
    Bytes signDigest(const Bytes& digest) const;
    // Hashes with the curve's hash first.
    Bytes sign(const Bytes& data) const { return signDigest(hashForCurve(m_curve, data)); }

private:
    struct Deleter
    {
        void operator()(evp_pkey_st* key) const;
    };
    EcKey() = default;
    Curve m_curve = Curve::BrainpoolP256r1;
    std::shared_ptr<evp_pkey_st> m_key;
};

} // namespace tachosim
