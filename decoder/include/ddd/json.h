#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ddd::json {

// A JSON value as the decoder builds it: objects keep their members in insertion order, so the
// text comes out in the order of the card's data elements.
class Value final
{
public:
    enum class Kind
    {
        Null,
        Bool,
        Integer,
        String,
        Array,
        Object
    };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool value) : m_kind(Kind::Bool), m_integer(value) {}
    Value(int value) : m_kind(Kind::Integer), m_integer(value) {}
    Value(unsigned value) : m_kind(Kind::Integer), m_integer(value) {}
    Value(long value) : m_kind(Kind::Integer), m_integer(value) {}
    Value(unsigned long value) : m_kind(Kind::Integer), m_integer(static_cast<std::int64_t>(value))
    {}
    Value(long long value) : m_kind(Kind::Integer), m_integer(value) {}
    Value(std::string value) : m_kind(Kind::String), m_string(std::move(value)) {}
    Value(const char* value) : m_kind(Kind::String), m_string(value) {}

    static Value array() { return Value(Kind::Array); }
    static Value object() { return Value(Kind::Object); }

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::Null; }
    bool asBool() const { return m_integer != 0; }
    std::int64_t asInteger() const { return m_integer; }
    const std::string& asString() const { return m_string; }

    // Objects: the member named `key`, appended as null when missing.
    Value& operator[](std::string_view key);
    // Objects: the member named `key`, or nullptr.
    const Value* find(std::string_view key) const;
    // Arrays: appends and returns the new element.
    Value& push(Value value);

    // Array elements or object member values; keys() has the names of an object's members.
    const std::vector<Value>& items() const { return m_items; }
    const std::vector<std::string>& keys() const { return m_keys; }
    std::size_t size() const { return m_items.size(); }

private:
    explicit Value(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::Null;
    std::int64_t m_integer = 0;
    std::string m_string;
    std::vector<std::string> m_keys;
    std::vector<Value> m_items;
};

// JSON text; `pretty` indents by two spaces. Invalid UTF-8 in strings is written as U+FFFD, so
// the text is always valid JSON.
std::string write(const Value& value, bool pretty);

} // namespace ddd::json
