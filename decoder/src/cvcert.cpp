#include "cvcert.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <vector>

namespace ddd::detail {

namespace {

// The allowed curves with the DER content bytes of their object identifiers.
struct KnownCurve
{
    Curve curve;
    std::vector<unsigned char> oid;
};
const std::vector<KnownCurve> kCurves = {
    {{"brainpoolP256r1", "brainpoolP256r1", 32, "SHA256"},
     {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07}}, // 1.3.36.3.3.2.8.1.1.7
    {{"brainpoolP384r1", "brainpoolP384r1", 48, "SHA384"},
     {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B}}, // 1.3.36.3.3.2.8.1.1.11
    {{"brainpoolP512r1", "brainpoolP512r1", 64, "SHA512"},
     {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D}}, // 1.3.36.3.3.2.8.1.1.13
    {{"NIST P-256", "prime256v1", 32, "SHA256"},
     {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}}, // 1.2.840.10045.3.1.7
    {{"NIST P-384", "secp384r1", 48, "SHA384"}, {0x2B, 0x81, 0x04, 0x00, 0x22}}, // 1.3.132.0.34
    {{"NIST P-521", "secp521r1", 66, "SHA512"}, {0x2B, 0x81, 0x04, 0x00, 0x23}}, // 1.3.132.0.35
};

// One DER object: tag of one or two bytes, definite length of at most three bytes.
struct Tlv
{
    unsigned tag = 0;
    Bytes value;
    Bytes whole;
};

// The object at the start of `b`, or nullopt when its header or value does not fit.
std::optional<Tlv> readTlv(Bytes b)
{
    std::size_t at = 0;
    if (b.empty())
        return std::nullopt;
    unsigned tag = b[at++];
    if ((tag & 0x1F) == 0x1F) {
        if (at >= b.size() || (b[at] & 0x80))
            return std::nullopt; // three-byte tags do not occur in these certificates
        tag = tag << 8 | b[at++];
    }
    if (at >= b.size())
        return std::nullopt;
    std::size_t length = b[at++];
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 2 || at + count > b.size())
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = length << 8 | b[at++];
    }
    if (length > b.size() - at)
        return std::nullopt;
    return Tlv{tag, b.subspan(at, length), b.subspan(0, at + length)};
}

// Reads the objects of `b` one after the other, each of an expected tag.
class TlvReader final
{
public:
    TlvReader(Bytes b, std::string* why) : m_rest(b), m_why(why) {}

    std::optional<Tlv> next(unsigned tag, const char* what, std::size_t length = 0)
    {
        const auto tlv = readTlv(m_rest);
        if (!tlv || tlv->tag != tag) {
            fail(std::string("no ") + what);
            return std::nullopt;
        }
        if (length != 0 && tlv->value.size() != length) {
            fail(std::string(what) + " has " + std::to_string(tlv->value.size()) + " bytes, not " +
                 std::to_string(length));
            return std::nullopt;
        }
        m_rest = m_rest.subspan(tlv->whole.size());
        return tlv;
    }

private:
    void fail(const std::string& text)
    {
        if (m_why)
            *m_why = text;
    }

    Bytes m_rest;
    std::string* m_why;
};

struct PkeyFree
{
    void operator()(void* key) const { EVP_PKEY_free(static_cast<EVP_PKEY*>(key)); }
};

} // namespace

const Curve* curveOf(Bytes oid)
{
    for (const KnownCurve& known : kCurves) {
        if (std::equal(oid.begin(), oid.end(), known.oid.begin(), known.oid.end()))
            return &known.curve;
    }
    return nullptr;
}

std::optional<CvCertificate> parseCvCertificate(Bytes bytes, std::string* why)
{
    CvCertificate c;
    TlvReader outer(bytes, why);
    const auto certificate = outer.next(0x7F21, "certificate object (7F21)");
    if (!certificate)
        return std::nullopt;
    c.encoded = certificate->whole;
    TlvReader parts(certificate->value, why);
    const auto body = parts.next(0x7F4E, "certificate body (7F4E)");
    if (!body)
        return std::nullopt;
    const auto signature = parts.next(0x5F37, "signature (5F37)");
    if (!signature)
        return std::nullopt;
    c.body = body->whole;
    c.signature = signature->value;

    TlvReader fields(body->value, why);
    const auto profile = fields.next(0x5F29, "certificate profile identifier (5F29)", 1);
    const auto car = profile ? fields.next(0x42, "authority reference (42)", 8) : std::nullopt;
    const auto cha = car ? fields.next(0x5F4C, "holder authorisation (5F4C)", 7) : std::nullopt;
    const auto key = cha ? fields.next(0x7F49, "public key (7F49)") : std::nullopt;
    if (!key)
        return std::nullopt;
    TlvReader keyFields(key->value, why);
    const auto oid = keyFields.next(0x06, "domain parameters (06)");
    const auto point = oid ? keyFields.next(0x86, "public point (86)") : std::nullopt;
    const auto chr = point ? fields.next(0x5F20, "holder reference (5F20)", 8) : std::nullopt;
    const auto effective = chr ? fields.next(0x5F25, "effective date (5F25)", 4) : std::nullopt;
    const auto expiration =
        effective ? fields.next(0x5F24, "expiration date (5F24)", 4) : std::nullopt;
    if (!expiration)
        return std::nullopt;
    c.profile = profile->value[0];
    std::copy_n(car->value.begin(), 8, c.authorityReference.begin());
    c.authorisation = cha->value;
    c.curveOid = oid->value;
    c.curve = curveOf(oid->value);
    c.publicPoint = point->value;
    std::copy_n(chr->value.begin(), 8, c.holderReference.begin());
    c.effectiveDate = be32(effective->value, 0);
    c.expirationDate = be32(expiration->value, 0);
    return c;
}

std::optional<EcKey> EcKey::fromCertificate(const CvCertificate& certificate)
{
    if (!certificate.curve)
        return std::nullopt;
    // Only the uncompressed form 04 || X || Y: libcrypto also takes 00, the point at infinity,
    // and every signature "verifies" with that.
    const Bytes point = certificate.publicPoint;
    if (point.size() != 1 + 2 * certificate.curve->fieldBytes || point[0] != 0x04)
        return std::nullopt;
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                          OSSL_PARAM_BLD_free);
    if (!build ||
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                        certificate.curve->opensslName, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                         certificate.publicPoint.data(),
                                         certificate.publicPoint.size()) != 1)
        throw std::bad_alloc();
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
    if (!params || !context)
        throw std::bad_alloc();
    EVP_PKEY* key = nullptr;
    // The point is decoded here: one that is not on the curve is refused.
    if (EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || !key)
        return std::nullopt;
    EcKey result;
    result.m_curve = certificate.curve;
    result.m_key = std::shared_ptr<void>(key, PkeyFree());
    return result;
}

bool EcKey::verify(Bytes data, Bytes signature) const
{
    const std::size_t half = m_curve->fieldBytes;
    if (signature.size() != 2 * half)
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const EVP_MD* md = EVP_get_digestbyname(m_curve->digest);
    if (!md || EVP_Digest(data.data(), data.size(), digest, &digestLength, md, nullptr) != 1)
        throw std::runtime_error(std::string(m_curve->digest) + " is not available");

    // Plain r||s to the DER form libcrypto verifies.
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
    BIGNUM* r = BN_bin2bn(signature.data(), static_cast<int>(half), nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        throw std::bad_alloc();
    }
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLength <= 0)
        throw std::bad_alloc();
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(
        der, [](unsigned char* p) { OPENSSL_free(p); });

    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(m_key.get()), nullptr), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_verify_init(context.get()) != 1)
        throw std::bad_alloc();
    return EVP_PKEY_verify(context.get(), der, static_cast<std::size_t>(derLength), digest,
                           digestLength) == 1;
}

} // namespace ddd::detail
