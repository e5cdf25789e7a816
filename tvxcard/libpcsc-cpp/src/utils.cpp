#include "utils.h"

#include "pcsc-cpp/apdu.h"
#include "pcsc-cpp/errors.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace pcsc_cpp {

std::string bytes2hexstr(byte_vector const& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

byte_vector CommandApdu::toBytes() const
{
    if (data.size() >= 256) {
        throw std::invalid_argument("Command chaining not supported");
    }
    byte_vector bytes{cla, ins, p1, p2};
    if (!data.empty()) {
        bytes.push_back(static_cast<unsigned char>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    if (le == LE_NOT_PRESENT) {
        return bytes;
    }
    if (le > 256) {
        throw std::invalid_argument("LE larger than response size");
    }
    bytes.push_back(static_cast<unsigned char>(le % 256));
    return bytes;
}

ResponseApdu ResponseApdu::fromBytes(byte_vector bytes)
{
    if (bytes.size() < 2) {
        throw std::invalid_argument("Need at least 2 bytes for creating ResponseApdu");
    }
    ResponseApdu response;
    response.sw2 = bytes.back();
    bytes.pop_back();
    response.sw1 = bytes.back();
    bytes.pop_back();
    response.data = std::move(bytes);
    return response;
}

byte_vector ResponseApdu::toBytes() const
{
    byte_vector bytes = data;
    bytes.push_back(sw1);
    bytes.push_back(sw2);
    return bytes;
}

std::string_view pathFromSrc(std::string_view path)
{
    // Walk back over the components: the last one named exactly "src" starts the result.
    std::size_t end = path.size();
    while (end != std::string_view::npos && end > 0) {
        std::size_t const slash = path.rfind('/', end - 1);
        std::size_t const start = slash == std::string_view::npos ? 0 : slash + 1;
        if (path.substr(start, end - start) == "src" && end < path.size()) {
            return path.substr(start);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        end = slash;
    }
    return path;
}

std::string locationSuffix(std::string_view operation, std::source_location location)
{
    std::string suffix = " in ";
    suffix += pathFromSrc(location.file_name());
    suffix += ':';
    suffix += std::to_string(location.line());
    suffix += ':';
    suffix += operation;
    return suffix;
}

namespace {

template <typename E>
[[noreturn]] void throwAs(std::string const& message)
{
    throw E(message);
}

} // namespace

void throwScardError(char const* scardFunction, LONG result, std::string_view operation,
                     std::source_location location)
{
    // Codes are 32 bits on every platform, whatever the width of LONG.
    auto const code = static_cast<std::uint32_t>(result);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(code));
    std::string const message =
        std::string(scardFunction) + " returned " + hex + locationSuffix(operation, location);

    switch (code) {
    case static_cast<std::uint32_t>(SCARD_E_NO_SERVICE):
    case static_cast<std::uint32_t>(SCARD_E_SERVICE_STOPPED):
        throwAs<ScardServiceNotRunningError>(message);
    case static_cast<std::uint32_t>(SCARD_E_NO_READERS_AVAILABLE):
    case static_cast<std::uint32_t>(SCARD_E_READER_UNAVAILABLE):
        throwAs<ScardNoReadersError>(message);
    case static_cast<std::uint32_t>(SCARD_E_NO_SMARTCARD):
        throwAs<ScardNoCardError>(message);
    case static_cast<std::uint32_t>(SCARD_E_NOT_READY):
    case static_cast<std::uint32_t>(SCARD_E_INVALID_VALUE):
    case static_cast<std::uint32_t>(SCARD_E_COMM_DATA_LOST):
    case static_cast<std::uint32_t>(SCARD_W_RESET_CARD):
        throwAs<ScardCardCommunicationFailedError>(message);
    case static_cast<std::uint32_t>(SCARD_W_REMOVED_CARD):
        throwAs<ScardCardRemovedError>(message);
    case static_cast<std::uint32_t>(SCARD_E_NOT_TRANSACTED):
        throwAs<ScardTransactionFailedError>(message);
    default:
        throwAs<ScardError>(message);
    }
}

} // namespace pcsc_cpp
