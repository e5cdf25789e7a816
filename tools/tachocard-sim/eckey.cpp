#include "eckey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <string>

namespace tachosim {

const std::vector<CurveInfo>& allCurves()
{
    static const std::vector<CurveInfo> curves = {
        {Curve::BrainpoolP256r1,
         "brainpoolP256r1",
         "brainpoolP256r1",
         {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07},
         32},
        {Curve::BrainpoolP384r1,
         "brainpoolP384r1",
         "brainpoolP384r1",
         {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B},
         48},
        {Curve::BrainpoolP512r1,
         "brainpoolP512r1",
         "brainpoolP512r1",
         {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D},
         64},
        {Curve::NistP256,
         "nistP256",
         "prime256v1",
         {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07},
         32},
        {Curve::NistP384, "nistP384", "secp384r1", {0x2B, 0x81, 0x04, 0x00, 0x22}, 48},
        {Curve::NistP521, "nistP521", "secp521r1", {0x2B, 0x81, 0x04, 0x00, 0x23}, 66},
    };
    return curves;
}

const CurveInfo& curveInfo(Curve curve)
{
    for (const CurveInfo& info : allCurves()) {
        if (info.curve == curve)
            return info;
    }
    throw std::invalid_argument("unknown curve");
}

std::optional<Curve> curveByName(std::string_view name)
{
    struct Alias
    {
        std::string_view name;
        Curve curve;
    };
    static constexpr Alias aliases[] = {
        {"secp256r1", Curve::NistP256}, {"prime256v1", Curve::NistP256},
        {"P-256", Curve::NistP256},     {"secp384r1", Curve::NistP384},
        {"P-384", Curve::NistP384},     {"secp521r1", Curve::NistP521},
        {"P-521", Curve::NistP521},
    };
    for (const CurveInfo& info : allCurves()) {
        if (name == info.name)
            return info.curve;
    }
    for (const Alias& alias : aliases) {
        if (name == alias.name)
            return alias.curve;
    }
    return std::nullopt;
}

Bytes hashForCurve(Curve curve, const Bytes& data)
{
    const std::size_t bits = curveInfo(curve).fieldBytes * 8;
    const EVP_MD* md = bits <= 256 ? EVP_sha256() : bits <= 384 ? EVP_sha384() : EVP_sha512();
    Bytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, md, nullptr) != 1 ||
        length != digest.size())
        throw std::runtime_error("SHA-2 failed");
    return digest;
}

void EcKey::Deleter::operator()(evp_pkey_st* key) const
{
    EVP_PKEY_free(key);
}

EcKey EcKey::generate(Curve curve)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curveInfo(curve).opensslName);
    if (!key)
        throw std::runtime_error(std::string("EC key generation failed for ") +
                                 curveInfo(curve).name);
    EcKey result;
    result.m_curve = curve;
    result.m_key = std::shared_ptr<evp_pkey_st>(key, Deleter{});
    return result;
}

Bytes EcKey::publicPoint() const
{
    Bytes point(1 + 2 * curveInfo(m_curve).fieldBytes);
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(m_key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                        point.data(), point.size(), &length) != 1 ||
        length != point.size() || point[0] != 0x04)
        throw std::runtime_error("cannot export the public point");
    return point;
}

Bytes EcKey::signDigest(const Bytes& digest) const
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(m_key.get(), nullptr), &EVP_PKEY_CTX_free);
    std::size_t derLength = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &derLength, digest.data(), digest.size()) != 1)
        throw std::runtime_error("ECDSA signing failed");
    Bytes der(derLength);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &derLength, digest.data(), digest.size()) != 1)
        throw std::runtime_error("ECDSA signing failed");
    const unsigned char* cursor = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLength)), &ECDSA_SIG_free);
    if (!signature)
        throw std::runtime_error("ECDSA signature does not parse");
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(signature.get(), &r, &s);
    const std::size_t half = curveInfo(m_curve).fieldBytes;
    Bytes plain(2 * half);
    if (BN_bn2binpad(r, plain.data(), static_cast<int>(half)) != static_cast<int>(half) ||
        BN_bn2binpad(s, plain.data() + half, static_cast<int>(half)) != static_cast<int>(half))
        throw std::runtime_error("ECDSA signature half does not fit the field");
    return plain;
}

} // namespace tachosim
