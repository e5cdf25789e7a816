#pragma once

#include "bytes.h"
#include "crypto.h"
#include "ddd.h"
#include "eckey.h"

#include <map>
#include <optional>
#include <vector>

namespace tachosim {

inline constexpr unsigned efCardDownload = 0x050E;
inline constexpr unsigned efApplicationIdentification = 0x0501;

struct DownloadEntry
{
    unsigned fileId;
    bool isSigned;
};
// The EFs in the order in which the program downloads them and writes them into a DDD file.
const std::vector<DownloadEntry>& downloadOrder();
// The same for DF Tachograph_G2, downloaded after DF Tachograph. The "if present" EFs are in
// the list; a card without them leaves them out.
const std::vector<DownloadEntry>& downloadOrderG2();

// True for the EFs that live in the master file rather than under the tachograph application.
bool isMasterFileEf(unsigned fileId);

// DF Tachograph_G2 of a second-generation card: its EFs, the signatures a loaded file came with,
// and for a synthetic card the card sign key.
struct Gen2Application
{
    std::map<unsigned, Bytes> efs;
    std::map<unsigned, Bytes> signatures;
    std::optional<EcKey> signingKey;

    std::optional<Bytes> signatureOf(unsigned fileId) const;
};

// The files of one card. A card loaded from a DDD file answers with the signatures it was loaded
// with; a synthetic card holds a key and signs whatever it is asked to.
struct CardImage
{
    std::map<unsigned, Bytes> efs; // the master file's EFs and those of DF Tachograph
    std::map<unsigned, Bytes> signatures;
    std::optional<RsaKey> signingKey;
    std::optional<Gen2Application> gen2; // present on a second-generation card

    static CardImage fromDdd(const std::vector<DddRecord>& records);
    // The program's order first (content, then signature where the card has one), DF
    // Tachograph_G2 after DF Tachograph with the tags 02 and 03, then every other EF the card
    // holds, EF Card_Download included, in ascending file identifier order (first generation,
    // then second).
    std::vector<DddRecord> toDdd() const;
    std::optional<Bytes> signatureOf(unsigned fileId) const;
    // What the card answers when asked to sign the EF: its signature, or for EF
    // Application_Identification of a file that holds none a stand-in (the download signs that
    // EF on every card).
    std::optional<Bytes> answerToSignature(unsigned fileId) const;
};

} // namespace tachosim
