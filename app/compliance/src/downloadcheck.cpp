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
    result.report.g2RootUnknown =
        g1Chain && !g2Chain && document.verified && document.verificationG2.unknownRoot;
    for (const ddd::SignatureVerdict& signature : document.verification.signatures) {
        result.report.files.push_back({QString::fromStdString(signature.ef),
                                       QString::fromLatin1(ddd::verdictText(signature.verdict))});
    }
    if (document.secondGeneration) {
        for (const ddd::SignatureVerdict& signature : document.verificationG2.signatures) {
            result.report.files.push_back(
                {QString::fromStdString(signature.ef) + QStringLiteral(" (G2)"),
                 QString::fromLatin1(ddd::verdictText(signature.verdict)), 2});
        }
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
