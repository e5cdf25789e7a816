#pragma once

#include "historyimport.h"
#include "verification.h"

#include <QString>

#include <span>
#include <vector>

namespace tachyra {

// One download file decoded and its signatures checked.
struct CheckedDownload
{
    bool decoded = false;
    QString error; // why it could not be decoded at all
    QString cardNumber;
    QString surname;
    QString firstNames;
    SignatureReport report;
    Verification verification;
};

using RootKeys = std::vector<std::vector<unsigned char>>;

// Decodes the bytes and checks the certificate chain and every signature against the European
// root and the extra roots. Never throws: undecodable bytes give decoded == false with the
// reason, and a verdict of NotChecked.
CheckedDownload checkDownload(std::span<const unsigned char> bytes, const RootKeys& extraRoots);

// The card number as the journal keys it: only A-Z and 0-9, the way the card layer filters it,
// so a read and an import of the same card agree.
QString journalCardNumber(const QString& cardNumber);

// checkDownload as the history import's decoder.
DownloadDecoder historyDecoder(RootKeys extraRoots);

} // namespace tachyra
