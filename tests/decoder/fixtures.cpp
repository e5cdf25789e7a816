#include "fixtures.h"

#include <crypto.h>

#include <stdexcept>

namespace fixtures {

const tachosim::TestChain& chain()
{
    static const tachosim::TestChain testChain = tachosim::TestChain::generate();
    return testChain;
}

Bytes rootKey()
{
    return tachosim::publicKeyRecord(chain().rootKeyIdentifier, chain().root);
}

Bytes otherRootKey()
{
    static const tachosim::TestChain other = tachosim::TestChain::generate();
    return tachosim::publicKeyRecord(other.rootKeyIdentifier, other.root);
}

tachosim::CardImage syntheticCard(int days)
{
    tachosim::SyntheticOptions options;
    options.days = days;
    options.now = kNow;
    return tachosim::buildSyntheticCard(options, chain());
}

namespace {

const tachosim::Gen2TestChain& chainG2()
{
    static const tachosim::Gen2TestChain testChain =
        tachosim::Gen2TestChain::generate(tachosim::Curve::BrainpoolP256r1, kNow);
    return testChain;
}

} // namespace

tachosim::CardImage syntheticCardG2(int days)
{
    tachosim::SyntheticOptions options;
    options.days = days;
    options.now = kNow;
    return tachosim::buildSyntheticCard(options, chain(), chainG2());
}

Bytes rootG2()
{
    return chainG2().rootCertificate;
}

Bytes ddd(const tachosim::CardImage& card)
{
    return tachosim::serializeDdd(card.toDdd());
}

Bytes serialize(const std::vector<tachosim::DddRecord>& records)
{
    return tachosim::serializeDdd(records);
}

Bytes signature(const Bytes& content)
{
    return chain().card.signSha1Digest(tachosim::sha1(content));
}

std::size_t valueOffset(const Bytes& ddd, unsigned fileId, unsigned char kind)
{
    std::size_t position = 0;
    while (position + 5 <= ddd.size()) {
        const unsigned id = unsigned(ddd[position]) << 8 | ddd[position + 1];
        const std::size_t length = std::size_t(ddd[position + 3]) << 8 | ddd[position + 4];
        if (id == fileId && ddd[position + 2] == kind)
            return position + 5;
        position += 5 + length;
    }
    throw std::invalid_argument("no such record in the fixture");
}

unsigned change(bool cardAbsent, unsigned activity, unsigned minute, bool crew)
{
    return (crew ? 1u << 14 : 0u) | (cardAbsent ? 1u << 13 : 0u) | (activity & 3) << 11 |
           (minute & 0x7FF);
}

Bytes activityEf(std::size_t length, std::size_t start, const std::vector<DaySpec>& days)
{
    Bytes ring(length, 0x00);
    std::size_t position = start;
    std::size_t newest = start;
    unsigned previous = 0;
    for (const DaySpec& day : days) {
        Bytes record;
        const unsigned recordLength = 12 + 2 * unsigned(day.changes.size());
        tachosim::appendU16(record, previous);
        tachosim::appendU16(record, recordLength);
        tachosim::appendU32(record, day.midnight);
        record.push_back(0x00);
        record.push_back(0x01);
        tachosim::appendU16(record, day.distance);
        for (const unsigned word : day.changes)
            tachosim::appendU16(record, word);
        for (std::size_t i = 0; i < record.size(); ++i)
            ring[(position + i) % length] = record[i];
        newest = position;
        position = (position + record.size()) % length;
        previous = recordLength;
    }
    Bytes ef;
    tachosim::appendU16(ef, unsigned(start));
    tachosim::appendU16(ef, unsigned(newest));
    ef.insert(ef.end(), ring.begin(), ring.end());
    return ef;
}

void setActivityStructureLength(tachosim::CardImage& card, unsigned length)
{
    Bytes& appId = card.efs.at(0x0501);
    appId[5] = static_cast<unsigned char>(length >> 8);
    appId[6] = static_cast<unsigned char>(length);
}

} // namespace fixtures
