#include "verify.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace ddd::detail {

namespace {

constexpr std::size_t kModulusBytes = 128;
constexpr std::size_t kCertificateBytes = 194;

struct BnFree
{
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct CtxFree
{
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn toBn(Bytes bytes)
{
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// input^e mod n as 128 bytes; nullopt for an input not below the modulus or a key that is no
// RSA-1024 key at all (the key may come from a damaged or forged file).
std::optional<std::array<unsigned char, kModulusBytes>> publicOperation(Bytes input,
                                                                        const PublicKey& key)
{
    if (input.size() != kModulusBytes || key.modulus.size() != kModulusBytes ||
        key.exponent.size() != 8)
        return std::nullopt;
    const Bn n = toBn(key.modulus);
    const Bn e = toBn(key.exponent);
    const Bn x = toBn(input);
    Bn result(BN_new());
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    if (!n || !e || !x || !result || !ctx)
        throw std::bad_alloc();
    if (BN_is_zero(n.get()) || !BN_is_odd(n.get()) || BN_num_bytes(n.get()) != kModulusBytes ||
        BN_cmp(x.get(), n.get()) >= 0)
        return std::nullopt;
    if (BN_mod_exp(result.get(), x.get(), e.get(), n.get(), ctx.get()) != 1)
        return std::nullopt;
    std::array<unsigned char, kModulusBytes> out{};
    if (BN_bn2binpad(result.get(), out.data(), static_cast<int>(out.size())) !=
        static_cast<int>(out.size()))
        return std::nullopt;
    return out;
}

std::array<unsigned char, 20> sha1(Bytes data)
{
    std::array<unsigned char, 20> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
        length != digest.size())
        throw std::runtime_error("SHA-1 is not available");
    return digest;
}

} // namespace

PublicKey rootKeyFromFile(Bytes keyFile)
{
    if (keyFile.size() != 144)
        throw std::invalid_argument("a root key has 144 bytes, not " +
                                    std::to_string(keyFile.size()));
    PublicKey key;
    std::copy_n(keyFile.begin(), 8, key.keyIdentifier.begin());
    key.modulus.assign(keyFile.begin() + 8, keyFile.begin() + 136);
    key.exponent.assign(keyFile.begin() + 136, keyFile.end());
    return key;
}

std::array<unsigned char, 8> authorityReferenceOf(Bytes certificate)
{
    std::array<unsigned char, 8> reference{};
    if (certificate.size() >= kCertificateBytes)
        std::copy_n(certificate.begin() + 186, 8, reference.begin());
    return reference;
}

std::optional<OpenedCertificate> openCertificate(Bytes certificate, const PublicKey& signer)
{
    if (certificate.size() < kCertificateBytes)
        return std::nullopt;
    const auto recovered = publicOperation(certificate.subspan(0, kModulusBytes), signer);
    if (!recovered || (*recovered)[0] != 0x6A || (*recovered)[127] != 0xBC)
        return std::nullopt;
    // Content: 106 bytes recovered from the signature, 58 in clear behind it.
    std::vector<unsigned char> content(recovered->begin() + 1, recovered->begin() + 107);
    content.insert(content.end(), certificate.begin() + 128, certificate.begin() + 186);
    const auto digest = sha1(content);
    if (!std::equal(digest.begin(), digest.end(), recovered->begin() + 107))
        return std::nullopt;
    // Profile 01: CAR 8, CHA 7, EOV 4, CHR 8, modulus 128, exponent 8.
    OpenedCertificate opened;
    std::copy_n(content.begin() + 1, 8, opened.authorityReference.begin());
    if (opened.authorityReference != authorityReferenceOf(certificate) ||
        opened.authorityReference != signer.keyIdentifier)
        return std::nullopt;
    opened.endOfValidity = be32(content, 16);
    std::copy_n(content.begin() + 20, 8, opened.key.keyIdentifier.begin());
    opened.key.modulus.assign(content.begin() + 28, content.begin() + 156);
    opened.key.exponent.assign(content.begin() + 156, content.begin() + 164);
    return opened;
}

bool verifySignature(Bytes data, Bytes signature, const PublicKey& signer)
{
    const auto block = publicOperation(signature, signer);
    if (!block)
        return false;
    // EMSA-PKCS1-v1_5: 00 01 FF..FF 00, DigestInfo of SHA-1, the digest.
    static const unsigned char digestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                               0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    std::array<unsigned char, kModulusBytes> expected{};
    expected.fill(0xFF);
    expected[0] = 0x00;
    expected[1] = 0x01;
    const std::size_t digestAt = kModulusBytes - 20;
    const std::size_t infoAt = digestAt - sizeof digestInfo;
    expected[infoAt - 1] = 0x00;
    std::copy(std::begin(digestInfo), std::end(digestInfo), expected.begin() + infoAt);
    const auto digest = sha1(data);
    std::copy(digest.begin(), digest.end(), expected.begin() + digestAt);
    return *block == expected;
}

} // namespace ddd::detail
