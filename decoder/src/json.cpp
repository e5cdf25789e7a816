#include "ddd/json.h"

#include <cstdio>
#include <stdexcept>

namespace ddd::json {

Value& Value::operator[](std::string_view key)
{
    if (m_kind != Kind::Object)
        throw std::logic_error("json::Value::operator[]: not an object. This is a bug.");
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        if (m_keys[i] == key)
            return m_items[i];
    }
    m_keys.emplace_back(key);
    m_items.emplace_back();
    return m_items.back();
}

const Value* Value::find(std::string_view key) const
{
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        if (m_keys[i] == key)
            return &m_items[i];
    }
    return nullptr;
}

Value& Value::push(Value value)
{
    if (m_kind != Kind::Array)
        throw std::logic_error("json::Value::push: not an array. This is a bug.");
    m_items.push_back(std::move(value));
    return m_items.back();
}

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0.
std::size_t validSequence(const std::string& s, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    unsigned long c = 0;
    unsigned long minimum = 0;
    if ((lead & 0xE0) == 0xC0)
        length = 2, c = lead & 0x1F, minimum = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, c = lead & 0x0F, minimum = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, c = lead & 0x07, minimum = 0x10000;
    else
        return 0;
    if (i + length > s.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (next & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

void writeString(std::string& out, const std::string& s)
{
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        // Plain printable ASCII, the bulk of every document, is copied a run at a time.
        std::size_t run = i;
        while (run < s.size() && static_cast<unsigned char>(s[run]) >= 0x20 &&
               static_cast<unsigned char>(s[run]) < 0x7F && s[run] != '"' && s[run] != '\\')
            ++run;
        if (run > i) {
            out.append(s, i, run - i);
            i = run;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t length = validSequence(s, i);
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(s, i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
}

void newline(std::string& out, bool pretty, int depth)
{
    if (!pretty)
        return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void writeValue(std::string& out, const Value& value, bool pretty, int depth)
{
    switch (value.kind()) {
    case Value::Kind::Null:
        out += "null";
        return;
    case Value::Kind::Bool:
        out += value.asBool() ? "true" : "false";
        return;
    case Value::Kind::Integer:
        out += std::to_string(value.asInteger());
        return;
    case Value::Kind::String:
        writeString(out, value.asString());
        return;
    case Value::Kind::Array:
    case Value::Kind::Object:
        break;
    }
    const bool isObject = value.kind() == Value::Kind::Object;
    out.push_back(isObject ? '{' : '[');
    for (std::size_t i = 0; i < value.items().size(); ++i) {
        if (i > 0)
            out.push_back(',');
        newline(out, pretty, depth + 1);
        if (isObject) {
            writeString(out, value.keys()[i]);
            out += pretty ? ": " : ":";
        }
        writeValue(out, value.items()[i], pretty, depth + 1);
    }
    if (!value.items().empty())
        newline(out, pretty, depth);
    out.push_back(isObject ? '}' : ']');
}

} // namespace

std::string write(const Value& value, bool pretty)
{
    std::string out;
    writeValue(out, value, pretty, 0);
    if (pretty)
        out.push_back('\n');
    return out;
}

} // namespace ddd::json
