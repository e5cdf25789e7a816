#include "cardimage.h"

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

namespace tachosim {

const std::vector<DownloadEntry>& downloadOrder()
{
    static const std::vector<DownloadEntry> order = {
        {0x0002, false}, {0x0005, false}, {0x0501, true}, {0xC100, false}, {0xC108, false},
        {0x0520, true},  {0x0521, true},  {0x0502, true}, {0x0503, true},  {0x0504, true},
        {0x0505, true},  {0x0506, true},  {0x0507, true}, {0x0508, true},  {0x0522, true},
    };
    return order;
}

const std::vector<DownloadEntry>& downloadOrderG2()
{
    static const std::vector<DownloadEntry> order = {
        {0x0501, true}, {0x0525, true}, {0xC101, false}, {0xC108, false}, {0xC109, false},
        {0x0520, true}, {0x0521, true}, {0x0502, true},  {0x0503, true},  {0x0504, true},
        {0x0505, true}, {0x0506, true}, {0x0507, true},  {0x0508, true},  {0x0522, true},
        {0x0523, true}, {0x0524, true}, {0x0526, true},  {0x0527, true},  {0x0528, true},
        {0x0529, true}, {0x0530, true},
    };
    return order;
}

bool isMasterFileEf(unsigned fileId)
{
    return fileId == 0x0002 || fileId == 0x0005;
}

namespace {

// One application of a loaded file: every signature needs its content; EF Card_Download, which
// downloads write, is there even when the file lacks it. `where` ends the error text.
void checkApplication(std::map<unsigned, Bytes>& efs, const std::map<unsigned, Bytes>& signatures,
                      const std::string& where)
{
    for (const auto& [fileId, signature] : signatures) {
        if (!efs.contains(fileId))
            throw std::runtime_error("DDD file holds a signature of an EF without content" + where);
    }
    efs.emplace(efCardDownload, Bytes(4, 0x00));
}

} // namespace

CardImage CardImage::fromDdd(const std::vector<DddRecord>& records)
{
    CardImage image;
    for (const DddRecord& record : records) {
        const bool second = record.kind == kindContentG2 || record.kind == kindSignatureG2;
        if (second && !image.gen2)
            image.gen2.emplace();
        const bool content = record.kind == kindContent || record.kind == kindContentG2;
        auto& target = second ? (content ? image.gen2->efs : image.gen2->signatures)
                              : (content ? image.efs : image.signatures);
        // Two different values for one EF cannot both be the card's: refuse rather than guess.
        if (!target.emplace(record.fileId, record.value).second)
            throw std::runtime_error(
                "DDD file holds two " + std::string(content ? "contents" : "signatures") +
                " for EF " + fileIdHex(record.fileId) + (second ? " in DF Tachograph_G2" : ""));
    }
    checkApplication(image.efs, image.signatures, "");
    if (image.gen2)
        checkApplication(image.gen2->efs, image.gen2->signatures, " in DF Tachograph_G2");
    return image;
}

std::optional<Bytes> CardImage::signatureOf(unsigned fileId) const
{
    const auto content = efs.find(fileId);
    if (content == efs.end())
        return std::nullopt;
    if (signingKey)
        return signingKey->signSha1Digest(sha1(content->second));
    const auto stored = signatures.find(fileId);
    if (stored == signatures.end())
        return std::nullopt;
    return stored->second;
}

std::optional<Bytes> Gen2Application::signatureOf(unsigned fileId) const
{
    const auto content = efs.find(fileId);
    if (content == efs.end())
        return std::nullopt;
    if (signingKey)
        return signingKey->sign(content->second);
    const auto stored = signatures.find(fileId);
    if (stored == signatures.end())
        return std::nullopt;
    return stored->second;
}

std::optional<Bytes> CardImage::answerToSignature(unsigned fileId) const
{
    if (std::optional<Bytes> signature = signatureOf(fileId))
        return signature;
    const auto content = efs.find(fileId);
    if (fileId != efApplicationIdentification || content == efs.end())
        return std::nullopt;
    // Files written before EF Application_Identification was signed in every download carry no
    // signature of it; without the card's key a stand-in is all there is. It is made from the
    // content, so the same file always plays the same card, and it verifies against no key.
    Bytes standIn;
    Bytes block = content->second;
    while (standIn.size() < keyBytes) {
        block.push_back(static_cast<unsigned char>(standIn.size()));
        const Bytes digest = sha1(block);
        standIn.insert(standIn.end(), digest.begin(), digest.end());
    }
    standIn.resize(keyBytes);
    return standIn;
}

std::vector<DddRecord> CardImage::toDdd() const
{
    std::vector<DddRecord> records;
    // One application's files: its content map, how it signs, and the tags it writes with.
    struct Part
    {
        const std::map<unsigned, Bytes>& efs;
        bool selfSigning;
        std::function<std::optional<Bytes>(unsigned)> signatureOf;
        unsigned char contentKind;
        unsigned char signatureKind;
        std::set<unsigned> written;
    };
    auto writeEf = [&records](Part& part, unsigned fileId, bool signedInDownload) {
        const auto content = part.efs.find(fileId);
        if (content == part.efs.end())
            return;
        part.written.insert(fileId);
        records.push_back({fileId, part.contentKind, content->second});
        // A self-signing card signs only what the download asks it to sign; a loaded card gives
        // back every signature it came with.
        std::optional<Bytes> signature;
        if (!part.selfSigning || signedInDownload)
            signature = part.signatureOf(fileId);
        if (signature)
            records.push_back({fileId, part.signatureKind, *signature});
    };
    auto writeRest = [&writeEf](Part& part) {
        for (const auto& [fileId, content] : part.efs) {
            if (!part.written.contains(fileId))
                writeEf(part, fileId, false);
        }
    };

    Part first{efs,
               signingKey.has_value(),
               [this](unsigned fileId) { return signatureOf(fileId); },
               kindContent,
               kindSignature,
               {}};
    for (const DownloadEntry& entry : downloadOrder())
        writeEf(first, entry.fileId, entry.isSigned);
    if (!gen2) {
        writeRest(first);
        return records;
    }
    Part second{gen2->efs,
                gen2->signingKey.has_value(),
                [this](unsigned fileId) { return gen2->signatureOf(fileId); },
                kindContentG2,
                kindSignatureG2,
                {}};
    for (const DownloadEntry& entry : downloadOrderG2())
        writeEf(second, entry.fileId, entry.isSigned);
    writeRest(first);
    writeRest(second);
    return records;
}

} // namespace tachosim
