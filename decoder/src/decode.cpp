#include "ddd/ddd.h"
#include "ddd/document.h"
#include "europeanroot.h"
#include "records.h"
#include "signatures.h"
#include "verify.h"
#include "verify_g2.h"

#include <map>
#include <optional>
#include <string>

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

bool Document::allValid() const
{
    return verified && verification.allValid() && (!secondGeneration || verificationG2.allValid());
}

namespace {

using namespace detail;

struct Files
{
    std::map<std::uint16_t, Bytes> contents;
    std::map<std::uint16_t, Bytes> signatures;
};

// The records of DF Tachograph (kinds 00 and 01) and of DF Tachograph_G2 (02 and 03).
struct BothFiles
{
    Files g1;
    Files g2;
};

std::string efLabel(std::uint16_t fileId, int generation = 1)
{
    const unsigned char id[] = {static_cast<unsigned char>(fileId >> 8),
                                static_cast<unsigned char>(fileId)};
    const EfInfo* info = efInfo(fileId, generation);
    return std::string("EF ") + (info ? info->name : "") + (info ? " (" : "") + hex(id) +
           (info ? ")" : "") + (generation == 2 ? " of DF Tachograph_G2" : "");
}

BothFiles sortRecords(const std::vector<Record>& records, Document& document, Context& context)
{
    BothFiles files;
    for (const Record& record : records) {
        const bool known = record.kind == kKindContent || record.kind == kKindSignature ||
                           record.kind == kKindContentG2 || record.kind == kKindSignatureG2;
        const int generation =
            record.kind == kKindContentG2 || record.kind == kKindSignatureG2 ? 2 : 1;
        if (!known) {
            // Named as it would be in the first generation, as before there was a second.
            context.warn("Record of " + efLabel(record.fileId) + " with unknown kind " +
                         std::to_string(record.kind) + " skipped");
            continue;
        }
        if (!efInfo(record.fileId, generation)) {
            context.warn("Record of unknown file " + efLabel(record.fileId, generation) +
                         " skipped");
            continue;
        }
        const bool content = record.kind == kKindContent || record.kind == kKindContentG2;
        Files& df = generation == 2 ? files.g2 : files.g1;
        auto& target = content ? df.contents : df.signatures;
        // Two values for one EF cannot both be the card's: the first one counts.
        if (!target.emplace(record.fileId, record.value).second) {
            context.warn("Second " + std::string(content ? "content" : "signature") +
                         " record of " + efLabel(record.fileId, generation) + " ignored");
            continue;
        }
        if (content)
            (generation == 2 ? document.fileIdsG2 : document.fileIds).push_back(record.fileId);
    }
    for (const int generation : {1, 2}) {
        const Files& df = generation == 2 ? files.g2 : files.g1;
        for (const auto& [fileId, signature] : df.signatures) {
            if (!df.contents.contains(fileId))
                context.warn("Signature of " + efLabel(fileId, generation) +
                             " without its content");
        }
    }
    return files;
}

void readSizes(const Files& files, Context& context)
{
    const std::size_t size = context.generation == 2 ? 17 : 10;
    const auto appId = files.contents.find(kApplicationIdentification);
    if (appId != files.contents.end() && appId->second.size() >= size) {
        context.sizes = parseSizes(appId->second, context.generation);
    } else {
        context.warn(std::string("No readable EF Application_Identification") +
                     (context.generation == 2 ? " of DF Tachograph_G2" : "") +
                     ": the sizes of the cyclic files are taken from their record lengths");
    }
    if (context.generation != 2)
        return;
    // Only version-2 cards have EF Application_Identification_V2 (and the EFs it sizes).
    const auto v2 = files.contents.find(kApplicationIdentificationV2);
    if (v2 != files.contents.end() && v2->second.size() >= 10)
        context.sizesV2 = parseSizesV2(v2->second);
}

void decodeBlocks(const Files& files, Document& document, Context& context)
{
    const int generation = context.generation;
    readSizes(files, context);
    for (const EfInfo& info : cardFiles(generation)) {
        const auto found = files.contents.find(info.fileId);
        if (found == files.contents.end())
            continue;
        Bytes content = found->second;
        if (info.fixedSize > 0) {
            if (content.size() < info.fixedSize) {
                context.warn(efLabel(info.fileId, generation) + " has " +
                             std::to_string(content.size()) + " bytes, fewer than its " +
                             std::to_string(info.fixedSize) + "; not decoded");
                continue;
            }
            if (content.size() > info.fixedSize)
                context.warn(efLabel(info.fileId, generation) + " has " +
                             std::to_string(content.size()) + " bytes, more than its " +
                             std::to_string(info.fixedSize) + "; the rest is ignored");
            content = content.subspan(0, info.fixedSize);
        }
        json::Value& block = document.blocks.push(json::Value::object());
        block["Type"] = info.blockType;
        const unsigned char id[] = {static_cast<unsigned char>(info.fileId >> 8),
                                    static_cast<unsigned char>(info.fileId)};
        block["FileId"] = hex(id);
        if (generation == 2)
            block["Generation"] = 2;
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
            if (generation == 2)
                decodeEfG2(info, content, block, context);
            else
                decodeFixedEf(info.fileId, content, block);
        }
        // The first generation's holder and download time count; the second generation's
        // stand in when the file lacks them.
        if (info.fileId == kIdentification && !document.holder) {
            Holder holder;
            holder.cardNumber = ia5(content, 1, 16);
            holder.issuingMemberState = content[0];
            holder.issuingMemberStateCode = nationCode(content[0]);
            holder.surname = name(content, 65);
            holder.firstNames = name(content, 101);
            document.holder = holder;
        } else if (info.fileId == kCardDownload && !document.lastDownload) {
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
            result.unknownRoot = true;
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

    std::function<bool(Bytes, Bytes)> check;
    if (cardKey)
        check = [&](Bytes data, Bytes signature) {
            return verifySignature(data, signature, *cardKey);
        };
    judgeSignatures(1, files.contents, files.signatures, check, result);
    return result;
}

} // namespace

namespace {

// A file of 144 bytes that is no certificate is a first-generation key (whatever its first bytes).
bool looksLikeCertificate(std::span<const unsigned char> root)
{
    return root.size() >= 2 && root[0] == 0x7F && root[1] == 0x21 && root.size() != 144;
}

// A root file as the decoder trusts it: a first-generation key or a second-generation root
// certificate, or the reason it is neither in `problem`.
struct ExtraRoot
{
    std::optional<PublicKey> key;
    std::optional<TrustedRootG2> certificate;
    std::string problem;
};

ExtraRoot readRoot(std::span<const unsigned char> root)
{
    ExtraRoot read;
    if (looksLikeCertificate(root)) {
        std::string why;
        read.certificate = rootCertificateFromFile(root, &why);
        if (!read.certificate)
            read.problem = "not a usable second-generation root certificate: " + why;
    } else if (root.size() != 144) {
        read.problem = "neither a first-generation root key (144 bytes, not " +
                       std::to_string(root.size()) +
                       ") nor a second-generation root certificate (starting 7F 21)";
    } else {
        read.key = rootKeyFromFile(root);
    }
    return read;
}

} // namespace

std::string rootProblem(std::span<const unsigned char> root)
{
    return readRoot(root).problem;
}

Document decode(std::span<const unsigned char> file, const DecodeOptions& options)
{
    std::vector<PublicKey> roots;
    std::vector<TrustedRootG2> rootsG2;
    if (options.verify) {
        roots.push_back(rootKeyFromFile(kEuropeanRootKey));
        // Each root is read and its self-signature checked once.
        for (const auto& extra : options.extraRoots) {
            ExtraRoot read = readRoot(extra);
            if (!read.problem.empty())
                throw std::invalid_argument("extra root: " + read.problem);
            if (read.certificate)
                rootsG2.push_back(std::move(*read.certificate));
            else
                roots.push_back(std::move(*read.key));
        }
    }
    if (file.empty())
        throw DecodeError("The file is empty");

    Document document;
    Context context(document.warnings);
    const std::vector<Record> records = splitRecords(file, context);
    const BothFiles files = sortRecords(records, document, context);
    if (files.g1.contents.empty() && files.g2.contents.empty())
        throw DecodeError(
            "Not a driver-card download: no record of a known card file" +
            (document.warnings.empty() ? std::string() : " (" + document.warnings.front() + ")"));
    document.secondGeneration = !files.g2.contents.empty();
    if (!files.g1.contents.empty())
        decodeBlocks(files.g1, document, context);
    if (document.secondGeneration) {
        Context contextG2(document.warnings, 2);
        decodeBlocks(files.g2, document, contextG2);
    }
    if (options.verify) {
        document.verification = verify(files.g1, roots);
        if (document.secondGeneration)
            document.verificationG2 = verifyG2(files.g2.contents, files.g2.signatures, rootsG2);
        document.verified = true;
    }
    return document;
}

} // namespace ddd
