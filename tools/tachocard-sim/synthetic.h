#pragma once

#include "bytes.h"
#include "cardimage.h"

#include <ctime>
#include <string>

namespace tachosim {

struct SyntheticOptions
{
    std::string surname = "Van Dam";
    std::string firstNames = "Jan";
    std::string cardNumber = "NL12345678901201";
    int days = 28;
    std::time_t now = std::time(nullptr);
};

// The test chain behind a synthetic card: root -> member state -> card.
struct TestChain
{
    RsaKey root;
    RsaKey memberState;
    RsaKey card;
    Bytes rootKeyIdentifier;
    static TestChain generate();
};

// A driver card with the file sizes of a common first-generation card (12 events and 24 faults
// per type, 13776 bytes of activity, 200 vehicles, 112 places) and days of daily activity.
CardImage buildSyntheticCard(const SyntheticOptions& options, const TestChain& chain);

// Card text fields are ISO/IEC 8859-1 (code page 1); command-line names arrive as UTF-8.
Bytes utf8ToLatin1(const std::string& text);

} // namespace tachosim
