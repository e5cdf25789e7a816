#include "cardimage.h"

#include <algorithm>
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

bool isMasterFileEf(unsigned fileId)
{
    return fileId == 0x0002 || fileId == 0x0005;
}

CardImage CardImage::fromDdd(const std::vector<DddRecord>& records)
{
    CardImage image;
    for (const DddRecord& record : records) {
        auto& target = record.kind == kindContent ? image.efs : image.signatures;
        // Two different values for one EF cannot both be the card's: refuse rather than guess.
        if (!target.emplace(record.fileId, record.value).second)
            throw std::runtime_error(
                "DDD file holds two " +
                std::string(record.kind == kindContent ? "contents" : "signatures") + " for EF " +
                toHex({static_cast<unsigned char>(record.fileId >> 8),
                       static_cast<unsigned char>(record.fileId)}));
    }
    for (const auto& [fileId, signature] : image.signatures) {
        if (!image.efs.contains(fileId))
            throw std::runtime_error("DDD file holds a signature of an EF without content");
    }
    image.efs.emplace(efCardDownload, Bytes(4, 0x00));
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
    std::set<unsigned> written;
    auto writeEf = [&](unsigned fileId, bool signedInDownload) {
        const auto content = efs.find(fileId);
        if (content == efs.end())
            return;
        written.insert(fileId);
        records.push_back({fileId, kindContent, content->second});
        // A self-signing card signs only what the download asks it to sign; a loaded card gives
        // back every signature it came with.
        std::optional<Bytes> signature;
        if (signingKey) {
            if (signedInDownload)
                signature = signatureOf(fileId);
        } else {
            signature = signatureOf(fileId);
        }
        if (signature)
            records.push_back({fileId, kindSignature, *signature});
    };
    for (const DownloadEntry& entry : downloadOrder())
        writeEf(entry.fileId, entry.isSigned);
    for (const auto& [fileId, content] : efs) {
        if (!written.contains(fileId))
            writeEf(fileId, false);
    }
    return records;
}

} // namespace tachosim
