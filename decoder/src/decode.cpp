#include "ddd/ddd.h"
#include "ddd/document.h"
#include "europeanroot.h"
#include "records.h"
#include "verify.h"

#include <map>

namespace ddd {

const char* verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Valid:
        return "valid";
    case Verdict::Invalid:
        return "invalid";
    case Verdict::Missing:
        break;
    }
    return "missing";
}

Verdict Verification::signatureOf(std::uint16_t fileId) const
{
    for (const SignatureVerdict& s : signatures) {
        if (s.fileId == fileId)
            return s.verdict;
    }
    return Verdict::Missing;
}

bool Verification::allValid() const
{
    if (chain != Verdict::Valid)
        return false;
    for (const SignatureVerdict& s : signatures) {
        if (s.verdict != Verdict::Valid)
            return false;
    }
    return true;
}

namespace {

using namespace detail;

struct Files
{
    std::map<std::uint16_t, Bytes> contents;
    std::map<std::uint16_t, Bytes> signatures;
};

std::string efLabel(std::uint16_t fileId)
{
    const unsigned char id[] = {static_cast<unsigned char>(fileId >> 8),
                                static_cast<unsigned char>(fileId)};
    const EfInfo* info = efInfo(fileId);
    return std::string("EF ") + (info ? info->name : "") + (info ? " (" : "") + hex(id) +
           (info ? ")" : "");
}

Files sortRecords(const std::vector<Record>& records, Document& document, Context& context)
{
    Files files;
    for (const Record& record : records) {
        if (!efInfo(record.fileId)) {
            context.warn("Record of unknown file " + efLabel(record.fileId) + " skipped");
            continue;
        }
        if (record.kind != kKindContent && record.kind != kKindSignature) {
            context.warn("Record of " + efLabel(record.fileId) + " with unknown kind " +
                         std::to_string(record.kind) + " skipped");
            continue;
        }
        auto& target = record.kind == kKindContent ? files.contents : files.signatures;
        // Two values for one EF cannot both be the card's: the first one counts.
        if (!target.emplace(record.fileId, record.value).second) {
            context.warn("Second " +
                         std::string(record.kind == kKindContent ? "content" : "signature") +
                         " record of " + efLabel(record.fileId) + " ignored");
            continue;
        }
        if (record.kind == kKindContent)
            document.fileIds.push_back(record.fileId);
    }
    for (const auto& [fileId, signature] : files.signatures) {
        if (!files.contents.contains(fileId))
            context.warn("Signature of " + efLabel(fileId) + " without its content");
    }
    return files;
}

void decodeBlocks(const Files& files, Document& document, Context& context)
{
    const auto appId = files.contents.find(kApplicationIdentification);
    if (appId != files.contents.end() && appId->second.size() >= 10) {
        context.sizes = parseSizes(appId->second);
    } else {
        context.warn("No readable EF Application_Identification: the sizes of the cyclic files "
                     "are taken from their record lengths");
    }
    for (const EfInfo& info : cardFiles()) {
        const auto found = files.contents.find(info.fileId);
        if (found == files.contents.end())
            continue;
        Bytes content = found->second;
        if (info.fixedSize > 0) {
            if (content.size() < info.fixedSize) {
                context.warn(efLabel(info.fileId) + " has " + std::to_string(content.size()) +
                             " bytes, fewer than its " + std::to_string(info.fixedSize) +
                             "; not decoded");
                continue;
            }
            if (content.size() > info.fixedSize)
                context.warn(efLabel(info.fileId) + " has " + std::to_string(content.size()) +
                             " bytes, more than its " + std::to_string(info.fixedSize) +
                             "; the rest is ignored");
            content = content.subspan(0, info.fixedSize);
        }
        json::Value& block = document.blocks.push(json::Value::object());
        block["Type"] = info.blockType;
        const unsigned char id[] = {static_cast<unsigned char>(info.fileId >> 8),
                                    static_cast<unsigned char>(info.fileId)};
        block["FileId"] = hex(id);
        switch (info.fileId) {
        case 0x0502:
            decodeEventsData(content, block, context);
            break;
        case 0x0503:
            decodeFaultsData(content, block, context);
            break;
        case 0x0504:
            decodeDriverActivityData(content, block, context);
            break;
        case 0x0505:
            decodeVehiclesUsed(content, block, context);
            break;
        case 0x0506:
            decodePlaces(content, block, context);
            break;
        default:
            decodeFixedEf(info.fileId, content, block);
        }
        if (info.fileId == kIdentification) {
            Holder holder;
            holder.cardNumber = ia5(content, 1, 16);
            holder.issuingMemberState = content[0];
            holder.issuingMemberStateCode = nationCode(content[0]);
            holder.surname = name(content, 65);
            holder.firstNames = name(content, 101);
            document.holder = holder;
        } else if (info.fileId == kCardDownload) {
            document.lastDownload = be32(content, 0);
        }
    }
}

Verification verify(const Files& files, const std::vector<PublicKey>& roots)
{
    Verification result;
    std::optional<PublicKey> memberStateKey;
    std::optional<PublicKey> cardKey;

    const auto ca = files.contents.find(kCaCertificate);
    if (ca == files.contents.end()) {
        result.notes.push_back("No CA certificate (EF CA_Certificate) in the file");
    } else {
        const auto reference = authorityReferenceOf(ca->second);
        const PublicKey* root = nullptr;
        for (const PublicKey& candidate : roots) {
            if (candidate.keyIdentifier == reference)
                root = &candidate;
        }
        if (!root) {
            result.notes.push_back("The CA certificate names the signing key " + hex(reference) +
                                   ", which is no trusted root");
        } else if (const auto opened = openCertificate(ca->second, *root)) {
            memberStateKey = opened->key;
            result.rootKeyIdentifier = hex(root->keyIdentifier);
        } else {
            result.notes.push_back("The CA certificate does not verify with the root key " +
                                   hex(root->keyIdentifier));
        }
        result.caCertificate = memberStateKey ? Verdict::Valid : Verdict::Invalid;
    }

    const auto card = files.contents.find(kCardCertificate);
    if (card == files.contents.end()) {
        result.notes.push_back("No card certificate (EF Card_Certificate) in the file");
    } else if (!memberStateKey) {
        result.cardCertificate = Verdict::Invalid;
        result.notes.push_back("The card certificate cannot be checked without a valid CA "
                               "certificate");
    } else if (const auto opened = openCertificate(card->second, *memberStateKey)) {
        cardKey = opened->key;
        result.cardCertificate = Verdict::Valid;
    } else {
        result.cardCertificate = Verdict::Invalid;
        result.notes.push_back(
            "The card certificate does not verify with the CA certificate's key");
    }

    // A file without one of the certificates lacks its chain, whatever the other one says.
    if (result.caCertificate == Verdict::Missing || result.cardCertificate == Verdict::Missing)
        result.chain = Verdict::Missing;
    else if (result.caCertificate == Verdict::Valid && result.cardCertificate == Verdict::Valid)
        result.chain = Verdict::Valid;
    else
        result.chain = Verdict::Invalid;

    bool uncheckable = false;
    for (const EfInfo& info : cardFiles()) {
        const auto signature = files.signatures.find(info.fileId);
        if (!info.signedInDownload && signature == files.signatures.end())
            continue;
        SignatureVerdict verdict{info.fileId, info.name, Verdict::Missing};
        const auto content = files.contents.find(info.fileId);
        if (signature != files.signatures.end() && content != files.contents.end()) {
            if (cardKey) {
                verdict.verdict = verifySignature(content->second, signature->second, *cardKey)
                                      ? Verdict::Valid
                                      : Verdict::Invalid;
            } else {
                verdict.verdict = Verdict::Invalid;
                uncheckable = true;
            }
        }
        result.signatures.push_back(verdict);
    }
    if (uncheckable)
        result.notes.push_back("No signature can be valid without a valid certificate chain");
    return result;
}

} // namespace

Document decode(std::span<const unsigned char> file, const DecodeOptions& options)
{
    std::vector<PublicKey> roots;
    if (options.verify) {
        roots.push_back(rootKeyFromFile(kEuropeanRootKey));
        for (const auto& extra : options.extraRoots)
            roots.push_back(rootKeyFromFile(extra));
    }
    if (file.empty())
        throw DecodeError("The file is empty");

    Document document;
    Context context(document.warnings);
    const std::vector<Record> records = splitRecords(file, context);
    const Files files = sortRecords(records, document, context);
    if (files.contents.empty())
        throw DecodeError(
            "Not a driver-card download: no record of a known card file" +
            (document.warnings.empty() ? std::string() : " (" + document.warnings.front() + ")"));
    decodeBlocks(files, document, context);
    if (options.verify) {
        document.verification = verify(files, roots);
        document.verified = true;
    }
    return document;
}

} // namespace ddd
