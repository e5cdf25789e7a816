#pragma once

#include "ddd/json.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ddd {

// "valid": checked and correct. "invalid": present but wrong, or not checkable because the key
// that would check it could not be trusted. "missing": the file does not hold it.
enum class Verdict
{
    Valid,
    Invalid,
    Missing
};
const char* verdictText(Verdict verdict);

struct SignatureVerdict
{
    std::uint16_t fileId = 0;
    std::string ef; // "Identification", "DriverActivityData", ...
    Verdict verdict = Verdict::Missing;
};

struct Verification
{
    // European (or an extra trusted) root -> member-state certificate -> card certificate
    // (generation 2: the card's CardSignCertificate).
    Verdict chain = Verdict::Missing;
    Verdict caCertificate = Verdict::Missing;
    Verdict cardCertificate = Verdict::Missing;
    // Generation 2: the link certificate from an older root to a newer one, when the file has it.
    Verdict linkCertificate = Verdict::Missing;
    // The chain ends in a root that is not trusted (as opposed to a certificate that is wrong).
    bool unknownRoot = false;
    std::string rootKeyIdentifier;  // hex of the root key that opened the chain; empty if none
    std::vector<std::string> notes; // why something is not valid, in English
    // Every EF that a download signs, plus every other EF that comes with a signature record,
    // in the order of the card's file list.
    std::vector<SignatureVerdict> signatures;

    // Missing for an EF that is not in the list.
    Verdict signatureOf(std::uint16_t fileId) const;
    // The chain and every listed signature are valid.
    bool allValid() const;
};

// The driver as EF Identification names them.
struct Holder
{
    std::string cardNumber;             // 16 characters of the card, trimmed
    int issuingMemberState = 0;         // NationNumeric
    std::string issuingMemberStateCode; // "D", "NL", ...; empty for an unknown number
    std::string surname;
    std::string firstNames;
};

struct Document
{
    json::Value blocks = json::Value::array(); // one object per EF, see decoder/JSON.md
    std::vector<std::string> warnings;         // damage met while decoding, in English
    bool verified = false;                     // false when decoded without the signature check
    Verification verification;
    std::optional<Holder> holder;             // from a decodable EF Identification
    std::optional<std::int64_t> lastDownload; // EF Card_Download, seconds since 1970 UTC
    std::vector<std::uint16_t> fileIds;       // EFs with a content record, in file order

    // DF Tachograph_G2 (records tagged 02 and 03): present on second-generation cards.
    bool secondGeneration = false;
    Verification verificationG2;
    std::vector<std::uint16_t> fileIdsG2;

    // Checked, and the chain and every signature of each generation in the file valid.
    bool allValid() const;
};

struct DecodeOptions
{
    bool verify = true;
    // Extra trusted roots, besides the built-in European root: first-generation root keys (144
    // bytes: key identifier 8, modulus 128, exponent 8) and second-generation root certificates
    // (a self-signed CV certificate, DER, starting 7F 21).
    std::vector<std::vector<unsigned char>> extraRoots;
};

// Empty when `root` is usable as an extra root, else why not (in English).
std::string rootProblem(std::span<const unsigned char> root);

// Decodes a driver-card download of either generation. Throws DecodeError when the bytes hold no
// driver-card file at all, std::invalid_argument for an extra root that rootProblem refuses.
Document decode(std::span<const unsigned char> file, const DecodeOptions& options = {});

// The document as the JSON text of decoder/JSON.md. The second form uses up the document, which
// saves copying its blocks.
std::string toJson(const Document& document, bool pretty);
std::string toJson(Document&& document, bool pretty);

} // namespace ddd
