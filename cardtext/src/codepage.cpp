#include "cardtext/cardtext.h"
#include "utf8.h"

#include <iconv.h>

#include <array>
#include <mutex>
#include <string>

namespace {

constexpr char32_t kUndefined = 0xFFFD;
using Table = std::array<char32_t, 256>;

Table latin1Table()
{
    Table table{};
    for (unsigned i = 0; i < 256; ++i)
        table[i] = i;
    return table;
}

// One code point per byte, asked from iconv once per code page. ISO/IEC 8859 is a single-byte
// family, so a table is all there is to it, and decoding a card costs no iconv call.
Table tableFor(int part)
{
    Table table;
    table.fill(kUndefined);
    const std::string name = "ISO-8859-" + std::to_string(part);
    iconv_t converter = iconv_open("UTF-32LE", name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return latin1Table(); // no such converter on this system: better readable than nothing
    for (unsigned i = 0; i < 256; ++i) {
        char in = static_cast<char>(i);
        unsigned char out[4] = {};
        char* inPtr = &in;
        char* outPtr = reinterpret_cast<char*>(out);
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
            outLeft == 0)
            table[i] = static_cast<char32_t>(out[0]) | static_cast<char32_t>(out[1]) << 8 |
                       static_cast<char32_t>(out[2]) << 16 | static_cast<char32_t>(out[3]) << 24;
    }
    iconv_close(converter);
    return table;
}

// Built on first use of each code page: a program that meets only Latin-1 loads no other
// converter.
const Table& table(unsigned char codePage)
{
    static std::array<std::once_flag, 17> built;
    static std::array<Table, 17> tables;
    const std::size_t index = codePage <= 16 ? codePage : 0;
    std::call_once(built[index], [index] {
        tables[index] =
            index == 0 || index == 12 ? latin1Table() : tableFor(static_cast<int>(index));
    });
    return tables[index];
}

bool isKnownCodePage(unsigned char codePage)
{
    return codePage >= 1 && codePage <= 16 && codePage != 12;
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

} // namespace

std::string decodeCardText(unsigned char codePage, std::span<const unsigned char> bytes)
{
    std::size_t begin = 0;
    std::size_t end = bytes.size();
    const Table& codes = table(codePage);
    auto isPadding = [&](unsigned char byte) {
        const char32_t c = codes[byte];
        return c == U' ' || isControl(c) || (byte == 0xFF && !isKnownCodePage(codePage));
    };
    while (begin < end && isPadding(bytes[begin]))
        ++begin;
    while (end > begin && isPadding(bytes[end - 1]))
        --end;

    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char32_t c = codes[bytes[i]];
        cardtext::appendUtf8(out, isControl(c) ? kUndefined : c);
    }
    return out;
}
