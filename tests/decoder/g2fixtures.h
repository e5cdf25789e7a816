#pragma once

// Second-generation parts for the decoder tests, built here with libcrypto: an elliptic-curve
// chain of CV certificates (root -> member-state CA -> card sign certificate, and a link
// certificate from an older root), the EFs of DF Tachograph_G2 with a few records each, and the
// download file of a second-generation card (first-generation records as the synthetic card
// has them, then the G2 records tagged 02/03).

#include "fixtures.h"

#include <eckey.h>

#include <map>
#include <string>

namespace g2 {

using fixtures::Bytes;

// An elliptic-curve key of one of the curves a card may use, from the simulator. `group` as
// libcrypto names it: "brainpoolP256r1", "prime256v1", "secp521r1", ...
using EcKeyPair = tachosim::EcKey;
EcKeyPair ecKey(const std::string& group);

// A CV certificate of profile version 1 for `subject`'s public key, signed by `signer`.
Bytes cvCertificate(const EcKeyPair& subject, const Bytes& holderReference, const EcKeyPair& signer,
                    const Bytes& authorityReference);

// A self-signed brainpoolP256r1 certificate whose public point is the point at infinity (86 01
// 00), with the signature anyone can make for that "key": r = x(G) mod n, s = SHA-256(body) mod n.
Bytes infinityRootCertificate(const Bytes& reference);

struct Chain
{
    explicit Chain(const std::string& group);
    EcKeyPair root, ca, card;
    Bytes rootReference, caReference, cardReference;
    Bytes rootCertificate, caCertificate, cardCertificate;
};
// One chain per curve and process (key generation takes a moment).
const Chain& chain(const std::string& group = "brainpoolP256r1");

// The G2 EFs, keyed by file identifier: small sizes, two used records per cyclic EF (the
// newest in slot 0, so the oldest is the last slot), a V2 card unless `v2` is false.
std::map<unsigned, Bytes> efs(const Chain& chain, bool v2 = true);

// The download: first-generation records of the synthetic card, then each G2 EF as content
// (02) and, where a download signs it, its signature (03) by `chain`'s card key.
Bytes ddd(const Chain& chain, const std::map<unsigned, Bytes>& g2Efs);
Bytes ddd(const Chain& chain = g2::chain());

// The offset of the newest day in the small activity ring, and record sizes of the layout.
inline constexpr unsigned kEventsPerType = 1;
inline constexpr unsigned kRecords = 3; // slots of every other cyclic EF

} // namespace g2
