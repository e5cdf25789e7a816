#include "bytes.h"

#include <stdexcept>

namespace tachosim {

std::string toHex(const Bytes& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string fileIdHex(unsigned fileId)
{
    return toHex({static_cast<unsigned char>(fileId >> 8), static_cast<unsigned char>(fileId)});
}

static int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

Bytes fromHex(std::string_view hex)
{
    Bytes out;
    int high = -1;
    for (const char c : hex) {
        if (c == ' ')
            continue;
        const int value = nibble(c);
        if (value < 0)
            throw std::invalid_argument("not a hexadecimal digit: '" + std::string(1, c) + "'");
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<unsigned char>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd number of hexadecimal digits: " + std::string(hex));
    return out;
}

void appendU16(Bytes& out, unsigned value)
{
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

void appendU24(Bytes& out, unsigned long value)
{
    out.push_back(static_cast<unsigned char>(value >> 16));
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

void appendU32(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<unsigned char>(value >> 24));
    out.push_back(static_cast<unsigned char>(value >> 16));
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

unsigned readU16(const Bytes& in, std::size_t offset)
{
    return static_cast<unsigned>(in.at(offset)) << 8 | in.at(offset + 1);
}

Bytes tlv(unsigned tag, const Bytes& value)
{
    Bytes out;
    if (tag > 0xFF)
        out.push_back(static_cast<unsigned char>(tag >> 8));
    out.push_back(static_cast<unsigned char>(tag));
    const std::size_t length = value.size();
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
    } else if (length <= 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(length));
    } else if (length <= 0xFFFF) {
        out.push_back(0x82);
        appendU16(out, static_cast<unsigned>(length));
    } else {
        throw std::invalid_argument("TLV value too long");
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

} // namespace tachosim
