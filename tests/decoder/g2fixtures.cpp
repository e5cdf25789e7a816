#include "g2fixtures.h"

#include <bytes.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace g2 {

namespace {

// The simulator's byte writers: big-endian numbers and DER objects with a minimal length.
using tachosim::appendU16;
using tachosim::appendU24;
using tachosim::appendU32;
using tachosim::tlv;

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

void fail(const char* what)
{
    throw std::runtime_error(std::string("g2 fixtures: ") + what);
}

Bytes reference(const char* text)
{
    return Bytes(text, text + 8);
}

// The DER content bytes of a curve's object identifier, as libcrypto knows it (not from the
// simulator's table).
Bytes curveOid(const char* group)
{
    ASN1_OBJECT* object = OBJ_txt2obj(group, 0);
    if (!object)
        fail("curve OID");
    const int length = i2d_ASN1_OBJECT(object, nullptr);
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_ASN1_OBJECT(object, &out);
    ASN1_OBJECT_free(object);
    return Bytes(der.begin() + 2, der.end()); // content bytes after tag 06 and length
}

Bytes curveOid(const EcKeyPair& key)
{
    return curveOid(tachosim::curveInfo(key.curve()).opensslName);
}

} // namespace

EcKeyPair ecKey(const std::string& group)
{
    const std::optional<tachosim::Curve> curve = tachosim::curveByName(group);
    if (!curve)
        fail("unknown curve");
    return tachosim::EcKey::generate(*curve);
}

Bytes cvCertificate(const EcKeyPair& subject, const Bytes& holderReference, const EcKeyPair& signer,
                    const Bytes& authorityReference)
{
    Bytes effective, expiration;
    appendU32(effective, 1735689600);  // 2025-01-01
    appendU32(expiration, 2051222400); // 2035-01-01
    const Bytes body = tlv(
        0x7F4E,
        concat(
            {tlv(0x5F29, {0x00}), tlv(0x42, authorityReference),
             tlv(0x5F4C, {0xFF, 0x53, 0x4D, 0x52, 0x44, 0x54, 0x01}),
             tlv(0x7F49, concat({tlv(0x06, curveOid(subject)), tlv(0x86, subject.publicPoint())})),
             tlv(0x5F20, holderReference), tlv(0x5F25, effective), tlv(0x5F24, expiration)}));
    return tlv(0x7F21, concat({body, tlv(0x5F37, signer.sign(body))}));
}

Bytes infinityRootCertificate(const Bytes& reference)
{
    Bytes effective, expiration;
    appendU32(effective, 1735689600);
    appendU32(expiration, 2051222400);
    const Bytes body = tlv(
        0x7F4E,
        concat({tlv(0x5F29, {0x00}), tlv(0x42, reference),
                tlv(0x5F4C, {0xFF, 0x53, 0x4D, 0x52, 0x44, 0x54, 0x0E}),
                tlv(0x7F49, concat({tlv(0x06, curveOid("brainpoolP256r1")), tlv(0x86, {0x00})})),
                tlv(0x5F20, reference), tlv(0x5F25, effective), tlv(0x5F24, expiration)}));
    // With Q at infinity, u1 * G + u2 * Q = (e / s) * G: s = e makes that G, so r = x(G).
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_brainpoolP256r1);
    BN_CTX* context = BN_CTX_new();
    BIGNUM* x = BN_new();
    BIGNUM* r = BN_new();
    BIGNUM* s = BN_new();
    unsigned char digest[32];
    if (!group || !context || !x || !r || !s ||
        EVP_Digest(body.data(), body.size(), digest, nullptr, EVP_sha256(), nullptr) != 1 ||
        EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x, nullptr,
                                        context) != 1 ||
        BN_nnmod(r, x, EC_GROUP_get0_order(group), context) != 1 ||
        !BN_bin2bn(digest, sizeof digest, s) ||
        BN_nnmod(s, s, EC_GROUP_get0_order(group), context) != 1)
        fail("forged signature");
    Bytes signature(64);
    BN_bn2binpad(r, signature.data(), 32);
    BN_bn2binpad(s, signature.data() + 32, 32);
    BN_free(s);
    BN_free(r);
    BN_free(x);
    BN_CTX_free(context);
    EC_GROUP_free(group);
    return tlv(0x7F21, concat({body, tlv(0x5F37, signature)}));
}

Chain::Chain(const std::string& group)
    : root(ecKey(group)), ca(ecKey(group)), card(ecKey(group)),
      rootReference(reference("\xFD"
                              "EC\x20\x01\xFF\xFF\x01")),
      caReference(reference("\x0D"
                            "D  \x01\x00\x00\x01")),
      cardReference(reference("\x00\x00\x00\x01\x01\x26\x00\x01"))
{
    rootCertificate = cvCertificate(root, rootReference, root, rootReference);
    caCertificate = cvCertificate(ca, caReference, root, rootReference);
    cardCertificate = cvCertificate(card, cardReference, ca, caReference);
}

const Chain& chain(const std::string& group)
{
    static std::map<std::string, std::unique_ptr<Chain>> chains;
    auto& slot = chains[group];
    if (!slot)
        slot = std::make_unique<Chain>(group);
    return *slot;
}

namespace {

// A cyclic EF: pointer to slot 0 (the newest), `kRecords` slots of which 0 and the last hold
// `newest` and `oldest`, the one between never written.
Bytes cyclic(const Bytes& newest, const Bytes& oldest)
{
    Bytes ef;
    appendU16(ef, 0);
    ef.insert(ef.end(), newest.begin(), newest.end());
    for (unsigned i = 1; i + 1 < kRecords; ++i)
        ef.insert(ef.end(), newest.size(), 0x00);
    ef.insert(ef.end(), oldest.begin(), oldest.end());
    return ef;
}

// GNSSPlaceRecord, plus the authentication status for a GNSSPlaceAuthRecord.
Bytes gnssPlace(std::uint32_t time, long latitude, long longitude, int status = -1)
{
    Bytes out;
    appendU32(out, time);
    out.push_back(0x05);
    appendU24(out, static_cast<unsigned long>(latitude) & 0xFFFFFF);
    appendU24(out, static_cast<unsigned long>(longitude) & 0xFFFFFF);
    if (status >= 0)
        out.push_back(static_cast<unsigned char>(status));
    return out;
}

Bytes vehicleRecord(std::uint32_t first, const char* plate, const char* vin)
{
    Bytes r;
    appendU24(r, 418112);
    appendU24(r, 418430);
    appendU32(r, first);
    appendU32(r, first + 3600);
    r.push_back(0x26); // NL
    r.push_back(0x01);
    Bytes text(plate, plate + std::char_traits<char>::length(plate));
    text.resize(13, ' ');
    r.insert(r.end(), text.begin(), text.end());
    appendU16(r, 0x0037);
    r.insert(r.end(), vin, vin + 17);
    return r;
}

} // namespace

std::map<unsigned, Bytes> efs(const Chain& chain, bool v2)
{
    const tachosim::CardImage g1 = fixtures::syntheticCard(3);
    std::map<unsigned, Bytes> e;
    constexpr std::uint32_t t = fixtures::kNow - 2 * fixtures::kDay + 8 * 3600;
    constexpr unsigned activityLength = 80;

    Bytes appId = {0x00, 0x01, 0x01, kEventsPerType, 0x01};
    appendU16(appId, activityLength);
    for (int i = 0; i < 5; ++i)
        appendU16(appId, kRecords); // vehicles, places, GNSS, conditions, vehicle units
    e[0x0501] = appId;
    if (v2) {
        Bytes appIdV2;
        appendU16(appIdV2, 8); // length of the following data
        for (int i = 0; i < 3; ++i)
            appendU16(appIdV2, kRecords); // border crossings, load/unload, load types
        appendU16(appIdV2, 3072);
        e[0x0525] = appIdV2;
    }
    e[0xC101] = chain.cardCertificate;
    e[0xC108] = chain.caCertificate;
    e[0x0520] = g1.efs.at(0x0520);
    e[0x050E] = {0x69, 0x3B, 0x4C, 0xF0};
    e[0x0521] = g1.efs.at(0x0521);

    // Events: eleven groups of one record; the last group (security breach attempts) used.
    Bytes events(11 * 24, 0x00);
    events[10 * 24] = 0x12;
    for (int i = 0; i < 4; ++i)
        events[10 * 24 + 1 + i] = static_cast<unsigned char>(t >> (24 - 8 * i));
    e[0x0502] = events;
    e[0x0503] = Bytes(2 * 24, 0x00);
    using fixtures::change;
    e[0x0504] = fixtures::activityEf(
        activityLength, 10,
        {{fixtures::kNow - 2 * fixtures::kDay, 12, {change(true, 0, 0), change(false, 3, 480)}},
         {fixtures::kNow - fixtures::kDay, 0, {change(false, 2, 0, true)}}});
    e[0x0505] = cyclic(vehicleRecord(t, "12-BXL-4", "WDB9634031L123456"),
                       vehicleRecord(t - fixtures::kDay, "GV-123-X", "YS2R4X20005399401"));

    Bytes placeNew, placeOld;
    appendU32(placeNew, t);
    placeNew.insert(placeNew.end(), {0x02, 0x26, 0x00});
    appendU24(placeNew, 418430);
    const Bytes gnssNew = gnssPlace(t, 52221, -4567); // 52°22.1' N, 4°56.7' W
    placeNew.insert(placeNew.end(), gnssNew.begin(), gnssNew.end());
    appendU32(placeOld, t - fixtures::kDay);
    placeOld.insert(placeOld.end(), {0x01, 0x0D, 0x00});
    appendU24(placeOld, 418112);
    const Bytes gnssOld = gnssPlace(t - fixtures::kDay, 48089, 11350);
    placeOld.insert(placeOld.end(), gnssOld.begin(), gnssOld.end());
    e[0x0506] = cyclic(placeNew, placeOld);

    e[0x0507] = g1.efs.at(0x0507);
    e[0x0508] = g1.efs.at(0x0508);
    Bytes conditionNew, conditionOld;
    appendU32(conditionNew, t);
    conditionNew.push_back(0x02);
    appendU32(conditionOld, t - 600);
    conditionOld.push_back(0x01);
    e[0x0522] = cyclic(conditionNew, conditionOld);

    Bytes unitNew, unitOld;
    appendU32(unitNew, t);
    unitNew.insert(unitNew.end(), {0x21, 0x07, '0', '2', '.', '1'});
    appendU32(unitOld, t - fixtures::kDay);
    unitOld.insert(unitOld.end(), {0x31, 0x02, '0', '1', '.', '9'});
    e[0x0523] = cyclic(unitNew, unitOld);

    Bytes adNew, adOld;
    appendU32(adNew, t + 3 * 3600);
    const Bytes adPlaceNew = gnssPlace(t + 3 * 3600, 51000, 7000);
    adNew.insert(adNew.end(), adPlaceNew.begin(), adPlaceNew.end());
    appendU24(adNew, 418300);
    appendU32(adOld, t);
    const Bytes adPlaceOld = gnssPlace(t, 52221, -4567);
    adOld.insert(adOld.end(), adPlaceOld.begin(), adPlaceOld.end());
    appendU24(adOld, 418130);
    e[0x0524] = cyclic(adNew, adOld);

    if (v2) {
        Bytes authNew, authOld;
        appendU32(authNew, t);
        authNew.push_back(0x01);
        appendU32(authOld, t - fixtures::kDay);
        authOld.push_back(0x00);
        e[0x0526] = cyclic(authNew, authOld);
        e[0x0527] = cyclic(authNew, authOld);

        Bytes borderNew = {0x26, 0x0D}; // NL -> D
        const Bytes borderPlace = gnssPlace(t + 3600, 51850, 6100, 1);
        borderNew.insert(borderNew.end(), borderPlace.begin(), borderPlace.end());
        appendU24(borderNew, 418250);
        Bytes borderOld = {0x0D, 0x26}; // D -> NL
        const Bytes borderPlaceOld = gnssPlace(t - fixtures::kDay, 51850, 6100, 0);
        borderOld.insert(borderOld.end(), borderPlaceOld.begin(), borderPlaceOld.end());
        appendU24(borderOld, 418000);
        e[0x0528] = cyclic(borderNew, borderOld);

        Bytes loadNew, loadOld;
        appendU32(loadNew, t + 7200);
        loadNew.push_back(0x02); // unloading
        const Bytes loadPlace = gnssPlace(t + 7200, 51000, 7000, 1);
        loadNew.insert(loadNew.end(), loadPlace.begin(), loadPlace.end());
        appendU24(loadNew, 418400);
        appendU32(loadOld, t);
        loadOld.push_back(0x01); // loading
        const Bytes loadPlaceOld = gnssPlace(t, 52221, -4567, 1);
        loadOld.insert(loadOld.end(), loadPlaceOld.begin(), loadPlaceOld.end());
        appendU24(loadOld, 418120);
        e[0x0529] = cyclic(loadNew, loadOld);

        Bytes typeNew, typeOld;
        appendU32(typeNew, t);
        typeNew.push_back(0x01);
        appendU32(typeOld, t - fixtures::kDay);
        typeOld.push_back(0x02);
        e[0x0530] = cyclic(typeNew, typeOld);
    }
    return e;
}

Bytes ddd(const Chain& chain, const std::map<unsigned, Bytes>& g2Efs)
{
    std::vector<tachosim::DddRecord> records = fixtures::syntheticCard(3).toDdd();
    for (const auto& [fileId, content] : g2Efs) {
        records.push_back({fileId, 0x02, content});
        const bool signedInDownload = fileId < 0xC100 && fileId != 0x050E;
        if (signedInDownload)
            records.push_back({fileId, 0x03, chain.card.sign(content)});
    }
    return fixtures::serialize(records);
}

Bytes ddd(const Chain& chain)
{
    return ddd(chain, efs(chain));
}

} // namespace g2
