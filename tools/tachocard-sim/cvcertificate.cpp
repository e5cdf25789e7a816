#include "cvcertificate.h"

#include <stdexcept>

namespace tachosim {

Bytes holderAuthorisation(unsigned char equipmentType)
{
    return {0xFF, 0x53, 0x4D, 0x52, 0x44, 0x54, equipmentType};
}

Bytes makeCvCertificate(const EcKey& signer, const CvCertificateFields& fields,
                        const EcKey& subject)
{
    if (fields.authorityReference.size() != 8 || fields.holderAuthorisation.size() != 7 ||
        fields.holderReference.size() != 8)
        throw std::invalid_argument("certificate field of wrong length");
    auto append = [](Bytes& out, const Bytes& part) {
        out.insert(out.end(), part.begin(), part.end());
    };
    Bytes publicKey;
    append(publicKey, tlv(0x06, curveInfo(subject.curve()).oid));
    append(publicKey, tlv(0x86, subject.publicPoint()));
    Bytes effective;
    appendU32(effective, fields.effectiveDate);
    Bytes expiration;
    appendU32(expiration, fields.expirationDate);

    Bytes body;
    append(body, tlv(0x5F29, {0x00}));
    append(body, tlv(0x42, fields.authorityReference));
    append(body, tlv(0x5F4C, fields.holderAuthorisation));
    append(body, tlv(0x7F49, publicKey));
    append(body, tlv(0x5F20, fields.holderReference));
    append(body, tlv(0x5F25, effective));
    append(body, tlv(0x5F24, expiration));
    const Bytes encodedBody = tlv(0x7F4E, body);

    Bytes certificate = encodedBody;
    append(certificate, tlv(0x5F37, signer.sign(encodedBody)));
    return tlv(0x7F21, certificate);
}

} // namespace tachosim
