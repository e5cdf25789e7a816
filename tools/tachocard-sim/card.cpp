#include "card.h"

#include <algorithm>
#include <stdexcept>

namespace tachosim {

namespace {

const Bytes tachographAid = {0xFF, 0x54, 0x41, 0x43, 0x48, 0x4F};
const Bytes tachographG2Aid = {0xFF, 0x53, 0x4D, 0x52, 0x44, 0x54};
// Historical bytes "TACHOSIM": a card that says what it is.
const Bytes historicalBytes = {0x54, 0x41, 0x43, 0x48, 0x4F, 0x53, 0x49, 0x4D};

struct Apdu
{
    unsigned char cla, ins, p1, p2;
    Bytes data;
    std::optional<unsigned> le; // 1..256
};

std::optional<Apdu> parseApdu(const Bytes& command)
{
    if (command.size() < 4)
        return std::nullopt;
    Apdu apdu{command[0], command[1], command[2], command[3], {}, std::nullopt};
    if (command.size() == 4)
        return apdu;
    if (command.size() == 5) {
        apdu.le = command[4] == 0 ? 256u : command[4];
        return apdu;
    }
    const std::size_t lc = command[4];
    if (lc == 0 || (command.size() != 5 + lc && command.size() != 6 + lc))
        return std::nullopt;
    apdu.data.assign(command.begin() + 5, command.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
    if (command.size() == 6 + lc)
        apdu.le = command.back() == 0 ? 256u : command.back();
    return apdu;
}

} // namespace

Bytes status(unsigned char sw1, unsigned char sw2)
{
    return {sw1, sw2};
}

FailRule FailRule::parse(std::string_view text)
{
    const auto equals = text.find('=');
    if (equals == std::string_view::npos)
        throw std::invalid_argument("--fail expects HEADER=STATUS, e.g. 802A9000=6985");
    FailRule rule{fromHex(text.substr(0, equals)), fromHex(text.substr(equals + 1))};
    if (rule.prefix.empty() || rule.status.size() != 2)
        throw std::invalid_argument("--fail expects a non-empty header and a 2-byte status");
    return rule;
}

SimulatedCard::SimulatedCard(CardImage& image, CardBehaviour behaviour)
    : m_image(image), m_behaviour(std::move(behaviour))
{}

Bytes SimulatedCard::atr() const
{
    Bytes atr;
    if (m_behaviour.t0) {
        atr = {0x3B, static_cast<unsigned char>(historicalBytes.size())}; // T=0 implied, no TCK
        atr.insert(atr.end(), historicalBytes.begin(), historicalBytes.end());
        return atr;
    }
    // TD1 offers T=1 only, which makes the check byte TCK mandatory.
    atr = {0x3B, static_cast<unsigned char>(0x80 | historicalBytes.size()), 0x01};
    atr.insert(atr.end(), historicalBytes.begin(), historicalBytes.end());
    unsigned char tck = 0;
    for (std::size_t i = 1; i < atr.size(); ++i)
        tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

void SimulatedCard::reset()
{
    m_df = Df::Master;
    m_currentEf.reset();
    m_hashedEf.reset();
    m_hash.clear();
    m_pending.clear();
}

Bytes SimulatedCard::process(const Bytes& command)
{
    for (const FailRule& rule : m_behaviour.failRules) {
        if (command.size() >= rule.prefix.size() &&
            std::equal(rule.prefix.begin(), rule.prefix.end(), command.begin()))
            return rule.status;
    }
    const std::optional<Apdu> apdu = parseApdu(command);
    if (!apdu)
        return status(0x67, 0x00);
    if (apdu->ins != 0xC0)
        m_pending.clear();

    if (apdu->cla == 0x80) {
        if (apdu->ins != 0x2A)
            return status(0x6D, 0x00);
        if (apdu->p1 != 0x90 || apdu->p2 != 0x00)
            return status(0x6A, 0x86);
        return performHash();
    }
    if (apdu->cla != 0x00)
        return status(0x6E, 0x00);

    switch (apdu->ins) {
    case 0xA4:
        return select(apdu->p1, apdu->p2, apdu->data);
    case 0xB0:
        if (!apdu->data.empty() || !apdu->le)
            return status(0x67, 0x00);
        if (apdu->p1 & 0x80) // short EF identifier addressing: not offered by this card
            return status(0x6A, 0x86);
        return readBinary(static_cast<unsigned>(apdu->p1) << 8 | apdu->p2, *apdu->le);
    case 0xB1:
        // Offsets beyond 7FFF: the offset travels in a data object, the current EF is 00 00.
        if (apdu->data.empty() || !apdu->le)
            return status(0x67, 0x00);
        if (apdu->p1 != 0x00 || apdu->p2 != 0x00)
            return status(0x6A, 0x86);
        return readBinaryOdd(apdu->data, *apdu->le);
    case 0xD6:
        if (apdu->data.empty() || (apdu->p1 & 0x80))
            return status(0x6A, 0x86);
        return updateBinary(static_cast<unsigned>(apdu->p1) << 8 | apdu->p2, apdu->data);
    case 0x2A:
        if (apdu->p1 != 0x9E || apdu->p2 != 0x9A)
            return status(0x6A, 0x86);
        return computeSignature();
    case 0xC0:
        if (apdu->p1 != 0x00 || apdu->p2 != 0x00)
            return status(0x6A, 0x86);
        return getResponse(apdu->le.value_or(256));
    default:
        return status(0x6D, 0x00);
    }
}

std::map<unsigned, Bytes>* SimulatedCard::filesOf(Df df)
{
    switch (df) {
    case Df::Master:
    case Df::Tachograph:
        return &m_image.efs;
    case Df::TachographG2:
        return m_image.gen2 ? &m_image.gen2->efs : nullptr;
    }
    return nullptr;
}

Bytes* SimulatedCard::currentContent()
{
    if (!m_currentEf)
        return nullptr;
    std::map<unsigned, Bytes>* files = filesOf(m_currentEfDf);
    if (!files)
        return nullptr;
    const auto found = files->find(*m_currentEf);
    return found != files->end() ? &found->second : nullptr;
}

Bytes SimulatedCard::select(unsigned char p1, unsigned char p2, const Bytes& data)
{
    if (p2 != 0x0C)
        return status(0x6A, 0x86);
    if (p1 == 0x04) {
        if (data == tachographAid) {
            m_df = Df::Tachograph;
        } else if (data == tachographG2Aid && m_image.gen2) {
            m_df = Df::TachographG2;
        } else {
            return status(0x6A, 0x82);
        }
        m_currentEf.reset();
        return status(0x90, 0x00);
    }
    if (p1 != 0x02)
        return status(0x6A, 0x86);
    if (data.size() != 2)
        return status(0x67, 0x00);
    const unsigned fileId = readU16(data, 0);
    if (isMasterFileEf(fileId)) {
        if (!m_image.efs.contains(fileId))
            return status(0x6A, 0x82);
        m_currentEf = fileId;
        m_currentEfDf = Df::Master;
        return status(0x90, 0x00);
    }
    const std::map<unsigned, Bytes>* files = m_df == Df::Master ? nullptr : filesOf(m_df);
    if (!files || !files->contains(fileId))
        return status(0x6A, 0x82);
    m_currentEf = fileId;
    m_currentEfDf = m_df;
    return status(0x90, 0x00);
}

Bytes SimulatedCard::readBinary(unsigned offset, unsigned le, bool wrapped)
{
    const Bytes* content = currentContent();
    if (!content)
        return status(0x69, 0x86);
    if (offset >= content->size())
        return status(0x6B, 0x00);
    const std::size_t count = std::min<std::size_t>(le, content->size() - offset);
    const auto begin = content->begin() + static_cast<std::ptrdiff_t>(offset);
    Bytes data(begin, begin + static_cast<std::ptrdiff_t>(count));
    return answer(wrapped ? tlv(0x53, data) : std::move(data));
}

Bytes SimulatedCard::readBinaryOdd(const Bytes& data, unsigned le)
{
    // 54 L offset (one to three bytes), nothing else.
    if (data.size() < 3 || data[0] != 0x54 || data[1] == 0 || data[1] > 3 ||
        data.size() != 2u + data[1])
        return status(0x6A, 0x80);
    unsigned offset = 0;
    for (std::size_t i = 2; i < data.size(); ++i)
        offset = offset << 8 | data[i];
    return readBinary(offset, le, true);
}

Bytes SimulatedCard::updateBinary(unsigned offset, const Bytes& data)
{
    Bytes* content = currentContent();
    if (!content)
        return status(0x69, 0x86);
    if (*m_currentEf != efCardDownload || m_currentEfDf == Df::Master)
        return status(0x69, 0x82);
    if (offset >= content->size())
        return status(0x6B, 0x00);
    if (data.size() > content->size() - offset)
        return status(0x67, 0x00);
    std::copy(data.begin(), data.end(), content->begin() + static_cast<std::ptrdiff_t>(offset));
    return status(0x90, 0x00);
}

Bytes SimulatedCard::performHash()
{
    const Bytes* content = currentContent();
    if (!content)
        return status(0x69, 0x86);
    // DF Tachograph_G2 hashes with the SHA-2 function that goes with its key's curve.
    if (m_currentEfDf == Df::TachographG2 && m_image.gen2->signingKey)
        m_hash = hashForCurve(m_image.gen2->signingKey->curve(), *content);
    else
        m_hash = sha1(*content);
    m_hashedEf = m_currentEf;
    m_hashedEfDf = m_currentEfDf;
    return status(0x90, 0x00);
}

Bytes SimulatedCard::computeSignature()
{
    if (!m_hashedEf)
        return status(0x69, 0x85);
    const unsigned fileId = *m_hashedEf;
    m_hashedEf.reset(); // a hash is good for one signature
    if (m_hashedEfDf == Df::TachographG2) {
        const Gen2Application& gen2 = *m_image.gen2;
        if (gen2.signingKey)
            return answer(gen2.signingKey->signDigest(m_hash));
        const auto stored = gen2.signatures.find(fileId);
        if (stored == gen2.signatures.end())
            return status(0x6A, 0x88);
        return answer(stored->second);
    }
    if (m_image.signingKey)
        return answer(m_image.signingKey->signSha1Digest(m_hash));
    const std::optional<Bytes> signature = m_image.answerToSignature(fileId);
    if (!signature)
        return status(0x6A, 0x88);
    return answer(*signature);
}

Bytes SimulatedCard::getResponse(unsigned le)
{
    if (m_pending.empty())
        return status(0x69, 0x85);
    if (le > m_pending.size())
        return status(0x6C, static_cast<unsigned char>(m_pending.size()));
    Bytes out(m_pending.begin(), m_pending.begin() + le);
    m_pending.erase(m_pending.begin(), m_pending.begin() + le);
    if (m_pending.empty()) {
        out.push_back(0x90);
        out.push_back(0x00);
    } else {
        out.push_back(0x61);
        out.push_back(static_cast<unsigned char>(std::min<std::size_t>(m_pending.size(), 256)));
    }
    return out;
}

Bytes SimulatedCard::answer(Bytes data, unsigned char sw1, unsigned char sw2)
{
    if (m_behaviour.t0 && !data.empty()) {
        m_pending = std::move(data);
        // One GET RESPONSE hands out 256 bytes at most (61 00); a longer answer comes in pieces.
        return status(0x61,
                      static_cast<unsigned char>(std::min<std::size_t>(m_pending.size(), 256)));
    }
    data.push_back(sw1);
    data.push_back(sw2);
    return data;
}

} // namespace tachosim
