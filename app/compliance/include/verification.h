#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace tachyra {

// What the decoder says about one signed card file: "valid", "invalid" or "missing".
struct FileSignature
{
    QString file; // the EF name, e.g. "Identification"
    QString verdict;
};

// The decoder's signature check of one download.
struct SignatureReport
{
    bool chainValid = false;
    std::vector<FileSignature> files;
};

// The verdict on one download, kept in the journal as its code.
struct Verification
{
    enum class Outcome
    {
        Valid,
        InvalidSignature, // failedFiles names the EFs whose signature is wrong or missing
        InvalidChain,     // the certificates do not lead to a trusted root
        NotChecked,       // the file could not be decoded
    };
    Outcome outcome = Outcome::NotChecked;
    QStringList failedFiles;

    bool operator==(const Verification&) const = default;
};

// A broken chain outweighs everything (no signature can be trusted then); otherwise every
// signed file must be "valid": a missing signature fails like a wrong one.
Verification judge(const SignatureReport& report);

// The journal's text form: "valid", "invalid-chain", "not-checked" or
// "invalid-signature:" with the EF names joined by ",". Unknown text reads as NotChecked.
QString verdictCode(const Verification& verification);
Verification verificationFromCode(const QString& code);

// The line for the box after a read: "Signaturen geprüft: gültig",
// "Achtung: Signatur ungültig (EF …)" or "Achtung: Zertifikatskette ungültig".
QString verificationBoxLine(const Verification& verification);
// The short form in the overview's column; empty for journal rows that carry no verdict.
QString verificationShortText(const QString& code);
// One English log line with every file's verdict.
QString verificationLogLine(const QString& fileName, const SignatureReport& report,
                            const Verification& verification);

} // namespace tachyra
