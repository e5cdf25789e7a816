#include "cardtext/cardtext.h"
#include "utf8.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace cardtext {

void appendUtf8(std::string& out, char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

char32_t nextCodePoint(std::string_view text, std::size_t& position)
{
    const auto lead = static_cast<unsigned char>(text[position]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++position;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        ++position;
        return 0xFFFD;
    }
    if (position + length > text.size()) {
        ++position;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[position + i]);
        if ((next & 0xC0) != 0x80) {
            ++position;
            return 0xFFFD;
        }
        c = c << 6 | (next & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++position;
        return 0xFFFD;
    }
    position += length;
    return c;
}

} // namespace cardtext

namespace {

using Table = std::unordered_map<char32_t, std::string>;

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// An upper-case letter and its lower-case partner `distance` code points on.
void addPair(Table& table, char32_t upper, const std::string& capital, char32_t distance = 1)
{
    table[upper] = capital;
    table[upper + distance] = lower(capital);
}

// Pairs laid out upper, lower, upper, lower... from `first` on, one base text per pair.
void addPairs(Table& table, char32_t first, std::initializer_list<const char*> capitals)
{
    for (const char* capital : capitals) {
        addPair(table, first, capital);
        first += 2;
    }
}

// Upper case in [first, first + n), lower case `distance` code points on, one text each.
void addAlphabet(Table& table, char32_t first, char32_t distance,
                 std::initializer_list<const char*> capitals)
{
    for (const char* capital : capitals) {
        if (*capital != '?')
            addPair(table, first, capital, distance);
        ++first;
    }
}

Table buildTable()
{
    Table t;
    // Latin-1 Supplement: U+00C0..U+00DE upper case, lower case 0x20 above.
    addAlphabet(t, 0xC0, 0x20,
                {"A", "A", "A", "A", "Ae", "A", "Ae", "C", "E", "E", "E", "E", "I",  "I", "I", "I",
                 "D", "N", "O", "O", "O",  "O", "Oe", "?", "O", "U", "U", "U", "Ue", "Y", "Th"});
    t[0xDF] = "ss";
    t[0xFF] = "y";
    t[0x1E9E] = "Ss";
    // Latin Extended-A.
    addPairs(t, 0x100, {"A", "A", "A", "C", "C", "C", "C", "D", "D", "E", "E", "E",  "E", "E",
                        "G", "G", "G", "G", "H", "H", "I", "I", "I", "I", "I", "Ij", "J", "K"});
    t[0x131] = "i"; // dotless i, whose capital is plain I
    t[0x138] = "k";
    addPairs(t, 0x139, {"L", "L", "L", "L", "L", "N", "N", "N"});
    t[0x149] = "n";
    addPairs(t, 0x14A, {"Ng", "O", "O", "O", "Oe", "R", "R", "R", "S", "S", "S", "S",
                        "T",  "T", "T", "U", "U",  "U", "U", "U", "U", "W", "Y"});
    t[0x178] = "Y";
    addPairs(t, 0x179, {"Z", "Z", "Z"});
    t[0x17F] = "s";
    addPairs(t, 0x218, {"S", "T"}); // Romanian comma-below letters
    // Greek, modern transcription: U+0391..U+03A9 upper case, lower case 0x20 above.
    addAlphabet(t, 0x391, 0x20, {"A", "V", "G", "D", "E", "Z", "I", "Th", "I", "K",  "L",  "M", "N",
                                 "X", "O", "P", "R", "?", "S", "T", "Y",  "F", "Ch", "Ps", "O"});
    t[0x3C2] = "s"; // final sigma
    for (const auto& [code, text] : std::initializer_list<std::pair<char32_t, const char*>>{
             {0x386, "A"}, {0x388, "E"}, {0x389, "I"}, {0x38A, "I"}, {0x38C, "O"},
             {0x38E, "Y"}, {0x38F, "O"}, {0x390, "i"}, {0x3AA, "I"}, {0x3AB, "Y"},
             {0x3AC, "a"}, {0x3AD, "e"}, {0x3AE, "i"}, {0x3AF, "i"}, {0x3B0, "y"},
             {0x3CA, "i"}, {0x3CB, "y"}, {0x3CC, "o"}, {0x3CD, "y"}, {0x3CE, "o"}})
        t[code] = text;
    // Cyrillic: U+0410..U+042F upper case, lower case 0x20 above; U+0400..U+040F 0x50 above.
    addAlphabet(t, 0x410, 0x20, {"A",  "B",  "V",  "G",    "D", "E", "Zh", "Z", "I",  "Y", "K",
                                 "L",  "M",  "N",  "O",    "P", "R", "S",  "T", "U",  "F", "Kh",
                                 "Ts", "Ch", "Sh", "Shch", "",  "Y", "",   "E", "Yu", "Ya"});
    addAlphabet(
        t, 0x400, 0x50,
        {"E", "E", "Dj", "Gj", "Ye", "Dz", "I", "Yi", "J", "Lj", "Nj", "C", "Kj", "I", "U", "Dz"});
    addPair(t, 0x490, "G");
    return t;
}

const Table& table()
{
    static const Table t = buildTable();
    return t;
}

bool isAsciiKept(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool startsUpper(const std::string& s)
{
    return !s.empty() && s[0] >= 'A' && s[0] <= 'Z';
}

bool startsLetter(const std::string& s)
{
    return !s.empty() && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

} // namespace

std::string asciiTransliteration(std::string_view utf8)
{
    std::vector<std::string> pieces;
    for (std::size_t position = 0; position < utf8.size();) {
        const char32_t c = cardtext::nextCodePoint(utf8, position);
        if (isAsciiKept(c)) {
            pieces.emplace_back(1, static_cast<char>(c));
            continue;
        }
        const auto found = table().find(c);
        pieces.push_back(found != table().end() ? found->second : "_");
    }
    // A capital that becomes several letters ("Ae", "Sch") is written all upper case inside an
    // upper-case word: MÜLLER gives MUELLER, Müller gives Mueller.
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string piece = pieces[i];
        if (piece.size() > 1 && startsUpper(piece)) {
            std::size_t next = i + 1;
            while (next < pieces.size() && pieces[next].empty())
                ++next;
            const bool nextUpper =
                next < pieces.size() && startsUpper(pieces[next]) &&
                !(pieces[next].size() > 1 && !startsUpper(pieces[next].substr(1)));
            const bool nextLetter = next < pieces.size() && startsLetter(pieces[next]);
            const bool previousUpper = i > 0 && startsUpper(pieces[i - 1]);
            if (nextUpper || (!nextLetter && previousUpper))
                for (char& ch : piece)
                    ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
        }
        out += piece;
    }
    return out;
}
