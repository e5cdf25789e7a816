#include "verification.h"

namespace tachyra {

namespace {

const QString kInvalidSignaturePrefix = QStringLiteral("invalid-signature:");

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
    if (!report.chainValid) {
        return {Verification::Outcome::InvalidChain, {}};
    }
    QStringList failed;
    for (const FileSignature& file : report.files) {
        if (file.verdict != QLatin1String("valid")) {
            failed.append(file.file);
        }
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
    return QStringLiteral("Signature check of %1: %2; chain %3; %4")
        .arg(fileName, verdictCode(verification), report.chainValid ? "valid" : "invalid",
             files.isEmpty() ? QStringLiteral("no signed files") : files.join(' '));
}

} // namespace tachyra
