#pragma once

#include <QString>

namespace tvxcard {
class DriverID;
}

namespace tachyra {

// The driver's names as text: the card stores each in the code page named by the byte before
// it (ISO/IEC 8859-1 to -16), never in UTF-8. Card text is shown as plain text only.
QString driverSurnames(const tvxcard::DriverID& id);
QString driverFirstNames(const tvxcard::DriverID& id);
// "Surnames, First names", as the main window shows the inserted card.
QString driverDisplayName(const tvxcard::DriverID& id);

} // namespace tachyra
