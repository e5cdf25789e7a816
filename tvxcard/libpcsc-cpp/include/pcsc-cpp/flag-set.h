#pragma once

#include <bitset>
#include <cstddef>
#include <initializer_list>
#include <type_traits>

namespace pcsc_cpp {

// A set of enumeration values kept as bits; value v is bit v. The enumeration ends with a
// member named `_` whose value is the number of flags.
template <typename E>
requires std::is_enum_v<E>
class flag_set final
{
public:
    static constexpr std::size_t flagCount = static_cast<std::size_t>(E::_);

    constexpr flag_set() = default;
    flag_set(std::initializer_list<E> values)
    {
        for (E value : values) {
            set(value);
        }
    }

    flag_set& set(E value, bool on = true)
    {
        bits.set(static_cast<std::size_t>(value), on);
        return *this;
    }
    flag_set& reset(E value) { return set(value, false); }
    bool test(E value) const { return bits.test(static_cast<std::size_t>(value)); }
    bool operator[](E value) const { return test(value); }

    bool any() const { return bits.any(); }
    bool none() const { return bits.none(); }
    std::size_t count() const { return bits.count(); }
    static constexpr std::size_t size() { return flagCount; }

    flag_set operator|(flag_set const& other) const
    {
        flag_set result = *this;
        result.bits |= other.bits;
        return result;
    }
    flag_set operator&(flag_set const& other) const
    {
        flag_set result = *this;
        result.bits &= other.bits;
        return result;
    }
    bool operator==(flag_set const& other) const = default;

private:
    std::bitset<flagCount> bits;
};

} // namespace pcsc_cpp
