#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace tachyra {

// What the decoder says about one signed card file: "valid", "invalid" or "missing".
struct FileSignature
{
    QString file; // the EF name, e.g. "Identification"; "Identification (G2)" in DF Tachograph_G2
    QString verdict;
    int generation = 1;
};

// The decoder's signature check of one download. A second-generation card's download has the
// files of both DFs, and its chain is valid only when the chains of both generations are.
struct SignatureReport
{
    bool chainValid = false;
    std::vector<FileSignature> files;
    // The first generation's chain holds, the second's ends in a root that is not trusted (no
    // certificate is wrong): typically the European second-generation root is not configured.
    bool g2RootUnknown = false;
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
        // The first generation verified; the second could not be, for want of its root.
        G2RootUnknown,
    };
    Outcome outcome = Outcome::NotChecked;
    QStringList failedFiles;

    bool operator==(const Verification&) const = default;
};

// A broken chain outweighs everything (no signature can be trusted then); otherwise every
// signed file must be "valid": a missing signature fails like a wrong one. A second-generation
// chain that only lacks its root gives G2RootUnknown when the first generation is all valid.
Verification judge(const SignatureReport& report);

// The journal's text form: "valid", "invalid-chain", "not-checked", "g2-root-unknown" or
// "invalid-signature:" with the EF names joined by ",". Unknown text reads as NotChecked.
QString verdictCode(const Verification& verification);
Verification verificationFromCode(const QString& code);

// The line for the box after a read: "Signaturen geprüft: gültig",
// "Achtung: Signatur ungültig (EF …)", "Achtung: Zertifikatskette ungültig" or, for a
// second-generation card whose root is not configured, "Achtung: 2. Generation nicht geprüft …".
QString verificationBoxLine(const Verification& verification);
// The short form in the overview's column; empty for journal rows that carry no verdict.
QString verificationShortText(const QString& code);
// One English log line with every file's verdict.
QString verificationLogLine(const QString& fileName, const SignatureReport& report,
                            const Verification& verification);

} // namespace tachyra
