#include "ddd/ddd.h"
#include "ddd/document.h"

namespace ddd {

namespace {

json::Value verificationBlock(const Verification& verification, int generation)
{
    json::Value block = json::Value::object();
    block["Type"] = "Verification";
    if (generation == 2)
        block["Generation"] = 2;
    block["CertificateChain"] = verdictText(verification.chain);
    block["CaCertificate"] = verdictText(verification.caCertificate);
    block["CardCertificate"] = verdictText(verification.cardCertificate);
    if (generation == 2) {
        block["LinkCertificate"] = verdictText(verification.linkCertificate);
        block["UnknownRoot"] = verification.unknownRoot;
    }
    block["RootKeyIdentifier"] = verification.rootKeyIdentifier.empty()
                                     ? json::Value()
                                     : json::Value(verification.rootKeyIdentifier);
    json::Value& signatures = block["Signatures"] = json::Value::object();
    for (const SignatureVerdict& s : verification.signatures)
        signatures[s.ef] = verdictText(s.verdict);
    json::Value& notes = block["Notes"] = json::Value::array();
    for (const std::string& note : verification.notes)
        notes.push(note);
    return block;
}

json::Value rootOf(json::Value blocks, const Document& document)
{
    json::Value root = json::Value::object();
    json::Value& rootBlocks = root["Blocks"] = std::move(blocks);
    if (document.verified) {
        rootBlocks.push(verificationBlock(document.verification, 1));
        if (document.secondGeneration)
            rootBlocks.push(verificationBlock(document.verificationG2, 2));
    }
    json::Value& warnings = root["Warnings"] = json::Value::array();
    for (const std::string& warning : document.warnings)
        warnings.push(warning);
    return root;
}

} // namespace

std::string toJson(const Document& document, bool pretty)
{
    return json::write(rootOf(document.blocks, document), pretty);
}

std::string toJson(Document&& document, bool pretty)
{
    return json::write(rootOf(std::move(document.blocks), document), pretty);
}

std::string decodeToJson(std::span<const unsigned char> file, const JsonOptions& options)
{
    return toJson(decode(file, DecodeOptions{true, options.extraRoots}), options.pretty);
}

} // namespace ddd
