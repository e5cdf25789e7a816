#include "verification.h"

namespace tachyra {

namespace {

const QString kInvalidSignaturePrefix = QStringLiteral("invalid-signature:");
const QString kG2RootUnknown = QStringLiteral("g2-root-unknown");

QString efList(const QStringList& files)
{
    QStringList named;
    for (const QString& file : files) {
        named.append("EF " + file);
    }
    return named.join(", ");
}

} // namespace

Verification judge(const SignatureReport& report)
{
    if (!report.chainValid && !report.g2RootUnknown) {
        return {Verification::Outcome::InvalidChain, {}};
    }
    QStringList failed;
    for (const FileSignature& file : report.files) {
        // Without its root no second-generation signature can be valid: they say nothing then.
        const bool uncheckable = report.g2RootUnknown && file.generation == 2;
        if (!uncheckable && file.verdict != QLatin1String("valid")) {
            failed.append(file.file);
        }
    }
    if (failed.isEmpty() && report.g2RootUnknown) {
        return {Verification::Outcome::G2RootUnknown, {}};
    }
    if (!failed.isEmpty()) {
        return {Verification::Outcome::InvalidSignature, failed};
    }
    // A report without a single signed file proves nothing.
    if (report.files.empty()) {
        return {Verification::Outcome::NotChecked, {}};
    }
    return {Verification::Outcome::Valid, {}};
}

QString verdictCode(const Verification& verification)
{
    switch (verification.outcome) {
    case Verification::Outcome::Valid:
        return QStringLiteral("valid");
    case Verification::Outcome::InvalidSignature:
        return kInvalidSignaturePrefix + verification.failedFiles.join(',');
    case Verification::Outcome::InvalidChain:
        return QStringLiteral("invalid-chain");
    case Verification::Outcome::G2RootUnknown:
        return kG2RootUnknown;
    case Verification::Outcome::NotChecked:
        break;
    }
    return QStringLiteral("not-checked");
}

Verification verificationFromCode(const QString& code)
{
    if (code == QLatin1String("valid")) {
        return {Verification::Outcome::Valid, {}};
    }
    if (code == QLatin1String("invalid-chain")) {
        return {Verification::Outcome::InvalidChain, {}};
    }
    if (code == kG2RootUnknown) {
        return {Verification::Outcome::G2RootUnknown, {}};
    }
    if (code.startsWith(kInvalidSignaturePrefix)) {
        return {Verification::Outcome::InvalidSignature,
                code.mid(kInvalidSignaturePrefix.size()).split(',', Qt::SkipEmptyParts)};
    }
    return {Verification::Outcome::NotChecked, {}};
}

QString verificationBoxLine(const Verification& verification)
{
    switch (verification.outcome) {
    case Verification::Outcome::Valid:
        return QStringLiteral("Signaturen geprüft: gültig");
    case Verification::Outcome::InvalidSignature:
        return QStringLiteral("Achtung: Signatur ungültig (%1)")
            .arg(efList(verification.failedFiles));
    case Verification::Outcome::InvalidChain:
        return QStringLiteral("Achtung: Zertifikatskette ungültig");
    case Verification::Outcome::G2RootUnknown:
        return QStringLiteral("Achtung: 2. Generation nicht geprüft (Wurzelzertifikat der "
                              "2. Generation nicht hinterlegt); 1. Generation gültig");
    case Verification::Outcome::NotChecked:
        break;
    }
    return QStringLiteral("Achtung: Signaturen konnten nicht geprüft werden");
}

QString verificationShortText(const QString& code)
{
    if (code.isEmpty()) {
        return {};
    }
    const Verification verification = verificationFromCode(code);
    switch (verification.outcome) {
    case Verification::Outcome::Valid:
        return QStringLiteral("gültig");
    case Verification::Outcome::InvalidSignature:
        return QStringLiteral("Signatur ungültig (%1)").arg(efList(verification.failedFiles));
    case Verification::Outcome::InvalidChain:
        return QStringLiteral("Zertifikatskette ungültig");
    case Verification::Outcome::G2RootUnknown:
        return QStringLiteral("2. Generation nicht geprüft");
    case Verification::Outcome::NotChecked:
        break;
    }
    return QStringLiteral("nicht geprüft");
}

QString verificationLogLine(const QString& fileName, const SignatureReport& report,
                            const Verification& verification)
{
    QStringList files;
    for (const FileSignature& file : report.files) {
        files.append(file.file + "=" + file.verdict);
    }
    const QString chain = report.chainValid ? QStringLiteral("valid")
                          : report.g2RootUnknown
                              ? QStringLiteral("valid in generation 1, generation 2 root unknown")
                              : QStringLiteral("invalid");
    return QStringLiteral("Signature check of %1: %2; chain %3; %4")
        .arg(fileName, verdictCode(verification), chain,
             files.isEmpty() ? QStringLiteral("no signed files") : files.join(' '));
}

} // namespace tachyra
