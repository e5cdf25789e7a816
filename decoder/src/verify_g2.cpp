#include "verify_g2.h"

#include "efs.h"
#include "signatures.h"

namespace ddd::detail {

namespace {

struct Checked
{
    std::optional<CvCertificate> certificate;
    std::optional<EcKey> key; // set when the certificate verified
};

// `certificate` signed by `signer`: the signature over the body, hashed by the signer's size.
bool signedBy(const CvCertificate& certificate, const EcKey& signer)
{
    return signer.verify(certificate.body, certificate.signature);
}

class ChainCheck final
{
public:
    ChainCheck(const std::map<std::uint16_t, Bytes>& contents,
               const std::vector<TrustedRootG2>& roots, Verification& result)
        : m_contents(contents), m_roots(roots), m_result(result)
    {}

    // The CardSign key when the whole chain holds.
    std::optional<EcKey> run()
    {
        const auto ca = parse(kCaCertificate, "CA certificate (EF CA_Certificate)");
        const auto link = parse(kLinkCertificate, "link certificate (EF Link_Certificate)");
        const auto card = parse(kCardSignCertificate, "card certificate (EF CardSignCertificate)");

        if (link.certificate)
            m_result.linkCertificate =
                checkLink(*link.certificate) ? Verdict::Valid : Verdict::Invalid;
        std::optional<EcKey> caKey;
        if (!ca.certificate && m_contents.contains(kCaCertificate)) {
            m_result.caCertificate = Verdict::Invalid;
        } else if (ca.certificate) {
            caKey = checkCa(*ca.certificate);
            m_result.caCertificate = caKey ? Verdict::Valid : Verdict::Invalid;
        }
        std::optional<EcKey> cardKey;
        if (!card.certificate && m_contents.contains(kCardSignCertificate)) {
            m_result.cardCertificate = Verdict::Invalid;
        } else if (card.certificate) {
            cardKey = checkCard(*card.certificate, ca.certificate, caKey);
            m_result.cardCertificate = cardKey ? Verdict::Valid : Verdict::Invalid;
        }
        if (m_result.caCertificate == Verdict::Missing ||
            m_result.cardCertificate == Verdict::Missing)
            m_result.chain = Verdict::Missing;
        else if (m_result.caCertificate == Verdict::Valid &&
                 m_result.cardCertificate == Verdict::Valid)
            m_result.chain = Verdict::Valid;
        else
            m_result.chain = Verdict::Invalid;
        return m_result.chain == Verdict::Valid ? cardKey : std::nullopt;
    }

private:
    Checked parse(std::uint16_t fileId, const std::string& what)
    {
        Checked checked;
        const auto found = m_contents.find(fileId);
        if (found == m_contents.end()) {
            if (fileId != kLinkCertificate)
                note("No " + what + " in the file");
            return checked;
        }
        std::string why;
        checked.certificate = parseCvCertificate(found->second, &why);
        if (!checked.certificate)
            note("The " + what + " is not readable: " + why);
        return checked;
    }

    const TrustedRootG2* trustedRoot(const std::array<unsigned char, 8>& reference) const
    {
        for (const TrustedRootG2& root : m_roots) {
            if (root.certificate.holderReference == reference)
                return &root;
        }
        return nullptr;
    }

    // The link certificate is signed by the old root and certifies the new root's key.
    bool checkLink(const CvCertificate& link)
    {
        const TrustedRootG2* root = trustedRoot(link.authorityReference);
        if (!root) {
            note("The link certificate names the signing key " + hex(link.authorityReference) +
                 ", which is no trusted root");
            return false;
        }
        // From here on the link claims a trusted root: its key is no unknown root's.
        m_linkClaimsTrustedRoot = link.holderReference;
        if (!signedBy(link, root->key)) {
            note("The link certificate does not verify with the root key " +
                 hex(root->certificate.holderReference));
            return false;
        }
        m_linkKey = EcKey::fromCertificate(link);
        if (!m_linkKey) {
            note("The link certificate's public key is not usable");
            return false;
        }
        m_link = link;
        return true;
    }

    std::optional<EcKey> checkCa(const CvCertificate& ca)
    {
        const EcKey* signer = nullptr;
        std::string signerName;
        if (const TrustedRootG2* root = trustedRoot(ca.authorityReference)) {
            signer = &root->key;
            signerName = "the root key " + hex(root->certificate.holderReference);
            m_result.rootKeyIdentifier = hex(root->certificate.holderReference);
        } else if (m_linkKey && m_link->holderReference == ca.authorityReference) {
            signer = &*m_linkKey;
            signerName = "the link certificate's key";
            m_result.rootKeyIdentifier = hex(m_link->authorityReference);
        } else if (m_linkClaimsTrustedRoot == ca.authorityReference) {
            note("The CA certificate names the signing key " + hex(ca.authorityReference) +
                 ", which only the link certificate certifies, and that does not hold");
            return std::nullopt;
        } else {
            m_result.unknownRoot = true;
            note("The CA certificate names the signing key " + hex(ca.authorityReference) +
                 ", which is no trusted root");
            return std::nullopt;
        }
        if (!signedBy(ca, *signer)) {
            m_result.rootKeyIdentifier.clear();
            note("The CA certificate does not verify with " + signerName);
            return std::nullopt;
        }
        auto key = EcKey::fromCertificate(ca);
        if (!key)
            note("The CA certificate's public key is not usable");
        return key;
    }

    std::optional<EcKey> checkCard(const CvCertificate& card,
                                   const std::optional<CvCertificate>& ca,
                                   const std::optional<EcKey>& caKey)
    {
        if (!caKey) {
            note("The card certificate cannot be checked without a valid CA certificate");
            return std::nullopt;
        }
        if (card.authorityReference != ca->holderReference || !signedBy(card, *caKey)) {
            note("The card certificate does not verify with the CA certificate's key");
            return std::nullopt;
        }
        auto key = EcKey::fromCertificate(card);
        if (!key)
            note("The card certificate's public key is not usable");
        return key;
    }

    void note(std::string text) { m_result.notes.push_back(std::move(text)); }

    const std::map<std::uint16_t, Bytes>& m_contents;
    const std::vector<TrustedRootG2>& m_roots;
    Verification& m_result;
    std::optional<CvCertificate> m_link;
    std::optional<EcKey> m_linkKey;
    // The holder of a link certificate that names a trusted root as its signer, valid or not.
    std::optional<std::array<unsigned char, 8>> m_linkClaimsTrustedRoot;
};

} // namespace

std::optional<TrustedRootG2> rootCertificateFromFile(Bytes file, std::string* why)
{
    auto certificate = parseCvCertificate(file, why);
    if (!certificate)
        return std::nullopt;
    if (certificate->encoded.size() != file.size()) {
        *why = "the file has bytes after the certificate";
        return std::nullopt;
    }
    if (!certificate->curve) {
        *why = "the certificate names the unknown curve " + hex(certificate->curveOid);
        return std::nullopt;
    }
    if (certificate->authorityReference != certificate->holderReference) {
        *why = "the certificate is not self-signed (its authority reference is not its own)";
        return std::nullopt;
    }
    auto key = EcKey::fromCertificate(*certificate);
    if (!key) {
        *why = "the certificate's public point is no uncompressed point on its curve";
        return std::nullopt;
    }
    if (!signedBy(*certificate, *key)) {
        *why = "the certificate's signature does not verify with its own key";
        return std::nullopt;
    }
    return TrustedRootG2{std::move(*certificate), std::move(*key)};
}

Verification verifyG2(const std::map<std::uint16_t, Bytes>& contents,
                      const std::map<std::uint16_t, Bytes>& signatures,
                      const std::vector<TrustedRootG2>& roots)
{
    Verification result;
    const std::optional<EcKey> cardKey = ChainCheck(contents, roots, result).run();

    std::function<bool(Bytes, Bytes)> check;
    if (cardKey)
        check = [&](Bytes data, Bytes signature) { return cardKey->verify(data, signature); };
    judgeSignatures(2, contents, signatures, check, result);
    return result;
}

} // namespace ddd::detail
