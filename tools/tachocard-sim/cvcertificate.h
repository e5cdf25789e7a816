#pragma once

#include "bytes.h"
#include "eckey.h"

#include <cstdint>

namespace tachosim {

// Second-generation card verifiable certificate, certificate profile 00:
// 7F21 { 7F4E { 5F29 profile, 42 authority reference, 5F4C holder authorisation,
//               7F49 { 06 curve, 86 public point }, 5F20 holder reference,
//               5F25 effective date, 5F24 expiration date },
//        5F37 signature of the signer over the whole 7F4E object }.
struct CvCertificateFields
{
    Bytes authorityReference;  // 8 bytes: holder reference of the signing key
    Bytes holderAuthorisation; // 7 bytes: tachograph application identifier, equipment type
    Bytes holderReference;     // 8 bytes
    std::uint32_t effectiveDate = 0;
    std::uint32_t expirationDate = 0xFFFFFFFF;
};
Bytes makeCvCertificate(const EcKey& signer, const CvCertificateFields& fields,
                        const EcKey& subject);

// Equipment types as the holder authorisation carries them.
inline constexpr unsigned char equipmentDriverCard = 0x01;
inline constexpr unsigned char equipmentMemberStateCa = 0x0D;
inline constexpr unsigned char equipmentRootCa = 0x0E;
// FF 'SMRDT' followed by the equipment type.
Bytes holderAuthorisation(unsigned char equipmentType);

} // namespace tachosim
