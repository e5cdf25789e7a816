#include "drivernames.h"

#include <cardtext/cardtext.h>
#include <tvxcard/driverid.h>

#include <span>
#include <string>

namespace tachyra {

namespace {

QString decoded(unsigned char codePage, const std::string& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    return QString::fromStdString(decodeCardText(codePage, std::span(data, bytes.size())));
}

} // namespace

QString driverSurnames(const tvxcard::DriverID& id)
{
    return decoded(id.getSurnamesCodePage(), id.getSurnames());
}

QString driverFirstNames(const tvxcard::DriverID& id)
{
    return decoded(id.getPrenamesCodePage(), id.getPrenames());
}

QString driverDisplayName(const tvxcard::DriverID& id)
{
    return driverSurnames(id) + ", " + driverFirstNames(id);
}

} // namespace tachyra
