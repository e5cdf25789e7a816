#pragma once

#include "bytes.h"
#include "cardimage.h"
#include "eckey.h"

#include <ctime>
#include <set>
#include <string>
#include <string_view>

namespace tachosim {

// The record numbers DF Tachograph_G2 announces in EF Application_Identification and
// Application_Identification_V2; the EF sizes follow from them. The defaults are those of a
// common second-generation driver card.
struct Gen2Sizes
{
    unsigned eventsPerType = 12;
    unsigned faultsPerType = 24;
    unsigned activityStructureLength = 13776;
    unsigned vehicleRecords = 200;
    unsigned placeRecords = 112;
    unsigned gnssRecords = 336;
    unsigned specificConditionRecords = 56;
    unsigned vehicleUnitRecords = 200;
    unsigned borderCrossingRecords = 1120;
    unsigned loadUnloadRecords = 1624;
    unsigned loadTypeEntryRecords = 336;
    // "name=number" as --gen2-size takes it; throws std::invalid_argument.
    void set(std::string_view assignment);
};

struct SyntheticOptions
{
    std::string surname = "Van Dam";
    std::string firstNames = "Jan";
    std::string cardNumber = "NL12345678901201";
    int days = 28;
    std::time_t now = std::time(nullptr);
    // Second-generation EFs to leave out (only those a card may lack: EF
    // Application_Identification_V2 and the EFs it sizes).
    std::set<unsigned> gen2Without;
    Gen2Sizes gen2Sizes;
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

// The elliptic-curve test chain behind DF Tachograph_G2: root -> member state -> card, and a
// link certificate by which the root certifies its successor. Every certificate on the card
// verifies with the root's self-signed certificate alone.
struct Gen2TestChain
{
    EcKey root;
    EcKey nextRoot;
    EcKey memberState;
    EcKey cardSign;
    EcKey cardAuthentication;
    Bytes rootReference;
    Bytes nextRootReference;
    Bytes memberStateReference;
    Bytes rootCertificate; // self-signed, the form in which a root is published
    static Gen2TestChain generate(Curve curve, std::time_t now = std::time(nullptr));
};

// The EFs a second-generation card may lack.
const std::set<unsigned>& optionalGen2Efs();

// A driver card with the file sizes of a common first-generation card (12 events and 24 faults
// per type, 13776 bytes of activity, 200 vehicles, 112 places) and days of daily activity.
CardImage buildSyntheticCard(const SyntheticOptions& options, const TestChain& chain);
// The same card with DF Tachograph_G2 beside DF Tachograph: the same driver and the same days in
// the second generation's record layouts, signed with the chain's card sign key.
CardImage buildSyntheticCard(const SyntheticOptions& options, const TestChain& chain,
                             const Gen2TestChain& gen2Chain);

// Card text fields are ISO/IEC 8859-1 (code page 1); command-line names arrive as UTF-8.
Bytes utf8ToLatin1(const std::string& text);

} // namespace tachosim
