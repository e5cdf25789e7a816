#pragma once

#include "bytes.h"
#include "cardimage.h"

#include <optional>
#include <string_view>
#include <vector>

namespace tachosim {

// "802A9000=6985": every command whose first bytes are 80 2A 90 00 is answered with 69 85.
struct FailRule
{
    Bytes prefix;
    Bytes status;
    static FailRule parse(std::string_view text);
};

struct CardBehaviour
{
    bool t0 = false; // answer data as 61 xx and hand it out through GET RESPONSE
    std::vector<FailRule> failRules;
};

// The command interpreter of a driver card: one APDU in, one answer out. A second-generation
// card holds DF Tachograph_G2 beside DF Tachograph.
class SimulatedCard final
{
public:
    SimulatedCard(CardImage& image, CardBehaviour behaviour);

    Bytes atr() const;
    // Power on, power off and reset all leave the card with nothing selected.
    void reset();
    Bytes process(const Bytes& command);

private:
    Bytes select(unsigned char p1, unsigned char p2, const Bytes& data);
    // The odd instruction hands its data out wrapped in a 53 data object.
    Bytes readBinary(unsigned offset, unsigned le, bool wrapped = false);
    Bytes readBinaryOdd(const Bytes& data, unsigned le);
    Bytes updateBinary(unsigned offset, const Bytes& data);
    Bytes performHash();
    Bytes computeSignature();
    Bytes getResponse(unsigned le);
    Bytes answer(Bytes data, unsigned char sw1 = 0x90, unsigned char sw2 = 0x00);

    enum class Df
    {
        Master,
        Tachograph,
        TachographG2
    };
    std::map<unsigned, Bytes>* filesOf(Df df);
    Bytes* currentContent();

    CardImage& m_image;
    CardBehaviour m_behaviour;
    Df m_df = Df::Master;
    std::optional<unsigned> m_currentEf;
    Df m_currentEfDf = Df::Master; // where m_currentEf lives: EF ICC and EF IC live in the MF
    std::optional<unsigned> m_hashedEf;
    Df m_hashedEfDf = Df::Master;
    Bytes m_hash;
    Bytes m_pending; // T=0 answer data waiting for GET RESPONSE
};

Bytes status(unsigned char sw1, unsigned char sw2);

} // namespace tachosim
