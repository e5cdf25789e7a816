#include "downloadcheck.h"

#include <ddd/ddd.h>
#include <ddd/document.h>

#include <exception>

namespace tachyra {

QString journalCardNumber(const QString& cardNumber)
{
    QString filtered;
    for (const QChar c : cardNumber) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            filtered.append(c);
        }
    }
    return filtered;
}

namespace {

// The EFs of DF Tachograph_G2 carry the same names as the first generation's: " (G2)" tells them
// apart in the report.
void addSignatures(SignatureReport& report, const std::vector<ddd::SignatureVerdict>& signatures,
                   int generation)
{
    const QString suffix = generation == 2 ? QStringLiteral(" (G2)") : QString();
    for (const ddd::SignatureVerdict& signature : signatures) {
        report.files.push_back({QString::fromStdString(signature.ef) + suffix,
                                QString::fromLatin1(ddd::verdictText(signature.verdict)),
                                generation});
    }
}

} // namespace

CheckedDownload checkDownload(std::span<const unsigned char> bytes, const RootKeys& extraRoots)
{
    CheckedDownload result;
    ddd::DecodeOptions options;
    options.verify = true;
    options.extraRoots = extraRoots;
    ddd::Document document;
    try {
        document = ddd::decode(bytes, options);
    } catch (const std::exception& error) {
        // DecodeError for no card file at all; anything else is just as undecodable here.
        result.error = QString::fromUtf8(error.what());
        return result;
    }
    if (!document.holder) {
        result.error = QStringLiteral("no readable EF Identification");
        return result;
    }
    result.decoded = true;
    result.cardNumber = journalCardNumber(QString::fromStdString(document.holder->cardNumber));
    result.surname = QString::fromStdString(document.holder->surname);
    result.firstNames = QString::fromStdString(document.holder->firstNames);
    // A second-generation card's download is verified only when both of its parts are.
    const bool g1Chain = document.verified && document.verification.chain == ddd::Verdict::Valid;
    const bool g2Chain =
        !document.secondGeneration ||
        (document.verified && document.verificationG2.chain == ddd::Verdict::Valid);
    result.report.chainValid = g1Chain && g2Chain;
    // g1Chain holds only for a verified document.
    result.report.g2RootUnknown = g1Chain && !g2Chain && document.verificationG2.unknownRoot;
    addSignatures(result.report, document.verification.signatures, 1);
    if (document.secondGeneration) {
        addSignatures(result.report, document.verificationG2.signatures, 2);
    }
    result.verification = judge(result.report);
    return result;
}

DownloadDecoder historyDecoder(RootKeys extraRoots)
{
    return [roots = std::move(extraRoots)](const QByteArray& content,
                                           QString* reason) -> std::optional<DecodedDownload> {
        const auto* data = reinterpret_cast<const unsigned char*>(content.constData());
        const CheckedDownload checked =
            checkDownload(std::span(data, static_cast<size_t>(content.size())), roots);
        if (!checked.decoded) {
            *reason = checked.error;
            return std::nullopt;
        }
        return DecodedDownload{checked.cardNumber, checked.surname, checked.firstNames,
                               verdictCode(checked.verification)};
    };
}

} // namespace tachyra
