#include "cardchecks.h"
#include "cardchecks_openssl.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>

#include <memory>

namespace CardChecks {

namespace {

struct Tlv
{
    unsigned tag = 0;
    std::size_t headerSize = 0;
    Bytes value;
};

// One BER-TLV object at pos: a tag of one byte, or two when the low five bits are all set,
// and a definite length.
std::optional<Tlv> readTlv(const Bytes& data, std::size_t pos)
{
    const std::size_t start = pos;
    if (pos >= data.size())
        return std::nullopt;
    Tlv tlv;
    tlv.tag = data[pos++];
    if ((tlv.tag & 0x1F) == 0x1F) {
        if (pos >= data.size())
            return std::nullopt;
        tlv.tag = tlv.tag << 8 | data[pos++];
    }
    if (pos >= data.size())
        return std::nullopt;
    std::size_t length = data[pos++];
    if (length == 0x81 || length == 0x82) {
        const std::size_t bytes = length & 0x0F;
        if (data.size() - pos < bytes)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            length = length << 8 | data[pos++];
    } else if (length > 0x7F) {
        return std::nullopt;
    }
    if (data.size() - pos < length)
        return std::nullopt;
    tlv.headerSize = pos - start;
    tlv.value.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                     data.begin() + static_cast<std::ptrdiff_t>(pos + length));
    return tlv;
}

// The children of a constructed object, in order; nothing if they do not fill it exactly.
std::optional<std::vector<Tlv>> children(const Bytes& value)
{
    std::vector<Tlv> out;
    std::size_t pos = 0;
    while (pos < value.size()) {
        std::optional<Tlv> child = readTlv(value, pos);
        if (!child)
            return std::nullopt;
        pos += child->headerSize + child->value.size();
        out.push_back(std::move(*child));
    }
    return out;
}

std::uint32_t u32(const Bytes& b)
{
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

// The short name libcrypto gives the curve, from the object identifier's value bytes.
std::string curveName(const Bytes& oid)
{
    Bytes der = {0x06, static_cast<unsigned char>(oid.size())};
    der.insert(der.end(), oid.begin(), oid.end());
    const unsigned char* cursor = der.data();
    std::unique_ptr<ASN1_OBJECT, Freer<ASN1_OBJECT, ASN1_OBJECT_free>> object(
        d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(der.size())));
    if (!object)
        return {};
    const char* name = OBJ_nid2sn(OBJ_obj2nid(object.get()));
    return name ? name : "";
}

PkeyPtr toPkey(const EcPublicKey& key)
{
    const std::string group = curveName(key.curveOid);
    if (group.empty() || group == "UNDEF")
        return nullptr;
    const ParamBuilderPtr builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, group.c_str(),
                                        0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, key.point.data(),
                                         key.point.size()) != 1)
        return nullptr;
    return publicKeyFromParams("EC", builder.get());
}

} // namespace

std::size_t fieldBytes(const EcPublicKey& key)
{
    return key.point.empty() ? 0 : (key.point.size() - 1) / 2;
}

bool verifyEcSignature(const EcPublicKey& key, const Bytes& content, const Bytes& signature)
{
    const std::size_t half = fieldBytes(key);
    if (half == 0 || signature.size() != 2 * half)
        return false;
    const PkeyPtr pkey = toPkey(key);
    if (!pkey)
        return false;
    // Plain r || s into the DER form libcrypto verifies.
    std::unique_ptr<ECDSA_SIG, Freer<ECDSA_SIG, ECDSA_SIG_free>> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature.data(), static_cast<int>(half), nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLength <= 0)
        return false;
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(
        der, [](unsigned char* p) { OPENSSL_free(p); });
    const EVP_MD* md = half <= 32 ? EVP_sha256() : half <= 48 ? EVP_sha384() : EVP_sha512();
    std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(derLength), content.data(),
                            content.size()) == 1;
}

std::optional<CvCertificate> parseCvCertificate(const Bytes& certificate)
{
    const std::optional<Tlv> outer = readTlv(certificate, 0);
    if (!outer || outer->tag != 0x7F21 ||
        outer->headerSize + outer->value.size() != certificate.size())
        return std::nullopt;
    const auto parts = children(outer->value);
    if (!parts || parts->size() != 2 || (*parts)[0].tag != 0x7F4E || (*parts)[1].tag != 0x5F37)
        return std::nullopt;
    CvCertificate result;
    const Tlv& body = (*parts)[0];
    result.body.assign(outer->value.begin(),
                       outer->value.begin() +
                           static_cast<std::ptrdiff_t>(body.headerSize + body.value.size()));
    result.signature = (*parts)[1].value;
    const auto fields = children(body.value);
    // Profile, authority, authorisation, public key, holder, effective, expiry: in this order.
    static const unsigned order[] = {0x5F29, 0x42, 0x5F4C, 0x7F49, 0x5F20, 0x5F25, 0x5F24};
    if (!fields || fields->size() != 7)
        return std::nullopt;
    for (std::size_t i = 0; i < 7; ++i) {
        if ((*fields)[i].tag != order[i])
            return std::nullopt;
    }
    const auto& f = *fields;
    if (f[0].value != Bytes{0x00} || f[1].value.size() != 8 || f[2].value.size() != 7 ||
        f[4].value.size() != 8 || f[5].value.size() != 4 || f[6].value.size() != 4)
        return std::nullopt;
    const auto key = children(f[3].value);
    if (!key || key->size() != 2 || (*key)[0].tag != 0x06 || (*key)[1].tag != 0x86)
        return std::nullopt;
    result.authorityReference = f[1].value;
    result.key = {f[4].value, (*key)[0].value, (*key)[1].value, f[2].value};
    result.effectiveDate = u32(f[5].value);
    result.expirationDate = u32(f[6].value);
    return result;
}

std::optional<EcPublicKey> openCvCertificate(const Bytes& certificate, const EcPublicKey& signer)
{
    const std::optional<CvCertificate> parsed = parseCvCertificate(certificate);
    if (!parsed || parsed->authorityReference != signer.reference ||
        !verifyEcSignature(signer, parsed->body, parsed->signature))
        return std::nullopt;
    return parsed->key;
}

std::optional<EcPublicKey> rootFromCertificate(const Bytes& certificate)
{
    const std::optional<CvCertificate> parsed = parseCvCertificate(certificate);
    if (!parsed)
        return std::nullopt;
    return openCvCertificate(certificate, parsed->key);
}

} // namespace CardChecks
