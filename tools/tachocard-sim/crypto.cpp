#include "crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace tachosim {

namespace {

struct BnDeleter
{
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

BnPtr keyParam(evp_pkey_st* key, const char* name)
{
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        throw std::runtime_error(std::string("cannot read RSA parameter ") + name);
    return BnPtr(bn);
}

Bytes bnToFixed(const BIGNUM* bn, std::size_t size)
{
    Bytes out(size);
    if (BN_bn2binpad(bn, out.data(), static_cast<int>(size)) != static_cast<int>(size))
        throw std::runtime_error("RSA number does not fit its field");
    return out;
}

} // namespace

Bytes sha1(const Bytes& data)
{
    Bytes digest(20);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
        length != digest.size())
        throw std::runtime_error("SHA-1 failed");
    return digest;
}

void RsaKey::Deleter::operator()(evp_pkey_st* key) const
{
    EVP_PKEY_free(key);
}

RsaKey RsaKey::generate()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(keyBytes * 8));
    if (!key)
        throw std::runtime_error("RSA key generation failed");
    RsaKey result;
    result.m_key = std::shared_ptr<evp_pkey_st>(key, Deleter{});
    return result;
}

Bytes RsaKey::modulus() const
{
    return bnToFixed(keyParam(m_key.get(), OSSL_PKEY_PARAM_RSA_N).get(), keyBytes);
}

Bytes RsaKey::exponent8() const
{
    return bnToFixed(keyParam(m_key.get(), OSSL_PKEY_PARAM_RSA_E).get(), 8);
}

Bytes RsaKey::privateOperation(const Bytes& block) const
{
    if (block.size() != keyBytes)
        throw std::invalid_argument("RSA block must have 128 bytes");
    const BnPtr n = keyParam(m_key.get(), OSSL_PKEY_PARAM_RSA_N);
    const BnPtr d = keyParam(m_key.get(), OSSL_PKEY_PARAM_RSA_D);
    BnPtr input(BN_bin2bn(block.data(), static_cast<int>(block.size()), nullptr));
    BnPtr output(BN_new());
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    if (!input || !output || !ctx)
        throw std::runtime_error("out of memory");
    if (BN_cmp(input.get(), n.get()) >= 0)
        throw std::invalid_argument("RSA block is not smaller than the modulus");
    if (BN_mod_exp_mont_consttime(output.get(), input.get(), d.get(), n.get(), ctx.get(),
                                  nullptr) != 1)
        throw std::runtime_error("RSA private operation failed");
    return bnToFixed(output.get(), keyBytes);
}

Bytes RsaKey::signSha1Digest(const Bytes& digest) const
{
    if (digest.size() != 20)
        throw std::invalid_argument("SHA-1 digest must have 20 bytes");
    // EMSA-PKCS1-v1_5: 00 01 FF..FF 00 DigestInfo(SHA-1, digest)
    static const Bytes digestInfo = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                     0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    Bytes block = {0x00, 0x01};
    block.resize(keyBytes - digestInfo.size() - digest.size() - 1, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), digestInfo.begin(), digestInfo.end());
    block.insert(block.end(), digest.begin(), digest.end());
    return privateOperation(block);
}

Bytes makeCertificate(const RsaKey& signer, const CertificateFields& fields, const RsaKey& subject)
{
    if (fields.authorityReference.size() != 8 || fields.holderAuthorisation.size() != 7 ||
        fields.holderReference.size() != 8)
        throw std::invalid_argument("certificate field of wrong length");
    Bytes content = {0x01}; // certificate profile identifier
    content.insert(content.end(), fields.authorityReference.begin(),
                   fields.authorityReference.end());
    content.insert(content.end(), fields.holderAuthorisation.begin(),
                   fields.holderAuthorisation.end());
    appendU32(content, fields.endOfValidity);
    content.insert(content.end(), fields.holderReference.begin(), fields.holderReference.end());
    const Bytes n = subject.modulus();
    const Bytes e = subject.exponent8();
    content.insert(content.end(), n.begin(), n.end());
    content.insert(content.end(), e.begin(), e.end());
    // content is 164 bytes: 106 travel inside the signature, 58 in clear after it
    constexpr std::size_t recovered = 106;
    Bytes block = {0x6A};
    block.insert(block.end(), content.begin(), content.begin() + recovered);
    const Bytes hash = sha1(content);
    block.insert(block.end(), hash.begin(), hash.end());
    block.push_back(0xBC);

    Bytes certificate = signer.privateOperation(block);
    certificate.insert(certificate.end(), content.begin() + recovered, content.end());
    certificate.insert(certificate.end(), fields.authorityReference.begin(),
                       fields.authorityReference.end());
    return certificate;
}

Bytes publicKeyRecord(const Bytes& keyIdentifier, const RsaKey& key)
{
    if (keyIdentifier.size() != 8)
        throw std::invalid_argument("key identifier must have 8 bytes");
    Bytes out = keyIdentifier;
    const Bytes n = key.modulus();
    const Bytes e = key.exponent8();
    out.insert(out.end(), n.begin(), n.end());
    out.insert(out.end(), e.begin(), e.end());
    return out;
}

} // namespace tachosim
