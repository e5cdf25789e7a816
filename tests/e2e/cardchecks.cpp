#include "cardchecks.h"
#include "cardchecks_openssl.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

namespace CardChecks {

PkeyPtr publicKeyFromParams(const char* type, OSSL_PARAM_BLD* builder)
{
    std::unique_ptr<OSSL_PARAM, Freer<OSSL_PARAM, OSSL_PARAM_free>> params(
        OSSL_PARAM_BLD_to_param(builder));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* pkey = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return PkeyPtr(pkey);
}

namespace {

using BnPtr = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;

BnPtr toBn(const Bytes& bytes)
{
    return BnPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

PkeyPtr toPkey(const PublicKey& key)
{
    const BnPtr n = toBn(key.modulus);
    const BnPtr e = toBn(key.exponent);
    const ParamBuilderPtr builder(OSSL_PARAM_BLD_new());
    if (!n || !e || !builder ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return nullptr;
    return publicKeyFromParams("RSA", builder.get());
}

Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t length)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

} // namespace

std::vector<Record> parseRecords(const Bytes& ddd)
{
    std::vector<Record> records;
    std::size_t pos = 0;
    while (pos < ddd.size()) {
        if (ddd.size() - pos < 5)
            throw std::runtime_error("truncated record header");
        const std::size_t length = static_cast<std::size_t>(ddd[pos + 3]) << 8 | ddd[pos + 4];
        if (ddd.size() - pos - 5 < length)
            throw std::runtime_error("truncated record value");
        records.push_back({static_cast<unsigned>(ddd[pos]) << 8 | ddd[pos + 1], ddd[pos + 2],
                           slice(ddd, pos + 5, length)});
        pos += 5 + length;
    }
    return records;
}

Bytes serializeRecords(const std::vector<Record>& records)
{
    Bytes out;
    for (const Record& r : records) {
        out.insert(out.end(),
                   {static_cast<unsigned char>(r.fileId >> 8), static_cast<unsigned char>(r.fileId),
                    r.kind, static_cast<unsigned char>(r.value.size() >> 8),
                    static_cast<unsigned char>(r.value.size())});
        out.insert(out.end(), r.value.begin(), r.value.end());
    }
    return out;
}

PublicKey keyFromRecord(const Bytes& record)
{
    if (record.size() != 144)
        throw std::runtime_error("root key record must have 144 bytes");
    return {slice(record, 0, 8), slice(record, 8, 128), slice(record, 136, 8)};
}

std::optional<PublicKey> openCertificate(const Bytes& certificate, const PublicKey& signer)
{
    if (certificate.size() != 194 || slice(certificate, 186, 8) != signer.reference)
        return std::nullopt;
    const BnPtr n = toBn(signer.modulus);
    const BnPtr e = toBn(signer.exponent);
    const BnPtr signature = toBn(slice(certificate, 0, 128));
    BnPtr recovered(BN_new());
    std::unique_ptr<BN_CTX, Freer<BN_CTX, BN_CTX_free>> ctx(BN_CTX_new());
    if (!n || !e || !signature || !recovered || !ctx || BN_cmp(signature.get(), n.get()) >= 0 ||
        BN_mod_exp(recovered.get(), signature.get(), e.get(), n.get(), ctx.get()) != 1)
        return std::nullopt;
    Bytes sr(128);
    if (BN_bn2binpad(recovered.get(), sr.data(), 128) != 128 || sr.front() != 0x6A ||
        sr.back() != 0xBC)
        return std::nullopt;
    Bytes content = slice(sr, 1, 106);
    const Bytes clear = slice(certificate, 128, 58);
    content.insert(content.end(), clear.begin(), clear.end());
    Bytes hash(20);
    unsigned int hashLength = 0;
    if (EVP_Digest(content.data(), content.size(), hash.data(), &hashLength, EVP_sha1(), nullptr) !=
            1 ||
        hash != slice(sr, 107, 20))
        return std::nullopt;
    // content: profile 1, authority reference 8, authorisation 7, end of validity 4,
    // holder reference 8, modulus 128, exponent 8
    if (content[0] != 0x01 || slice(content, 1, 8) != signer.reference)
        return std::nullopt;
    return PublicKey{slice(content, 20, 8), slice(content, 28, 128), slice(content, 156, 8)};
}

bool verifySignature(const PublicKey& key, const Bytes& content, const Bytes& signature)
{
    const PkeyPtr pkey = toPkey(key);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>> md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (!md || EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha1(), nullptr, pkey.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
        return false;
    return EVP_DigestVerify(md.get(), signature.data(), signature.size(), content.data(),
                            content.size()) == 1;
}

} // namespace CardChecks
