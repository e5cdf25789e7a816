#include "syntheticparts.h"

#include "synthetic.h"

#include <algorithm>

namespace tachosim::synthetic {

void appendPadded(Bytes& out, const Bytes& text, std::size_t width, unsigned char fill)
{
    Bytes field(text.begin(),
                text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), width)));
    field.resize(width, fill);
    out.insert(out.end(), field.begin(), field.end());
}

void appendText(Bytes& out, const std::string& ascii, std::size_t width)
{
    appendPadded(out, Bytes(ascii.begin(), ascii.end()), width);
}

// Name with code page: one code page byte, then 35 bytes of text.
void appendName(Bytes& out, const std::string& utf8)
{
    out.push_back(codePageLatin1);
    appendPadded(out, utf8ToLatin1(utf8), 35);
}

unsigned char bcd(int value)
{
    return static_cast<unsigned char>((value / 10 % 10) << 4 | value % 10);
}

// Vehicle registration: nation, code page, 13 characters.
void appendRegistration(Bytes& out, const std::string& plate)
{
    out.push_back(nationNetherlands);
    out.push_back(codePageLatin1);
    appendText(out, plate, 13);
}

// A small deterministic generator so that a given day always looks the same.
std::uint32_t mix(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// ActivityChangeInfo 'scpaattttttttttt': slot, crew status, card absent, activity, minute of day.
unsigned change(bool cardAbsent, Activity activity, unsigned minute)
{
    return (cardAbsent ? 1u << 13 : 0u) | static_cast<unsigned>(activity) << 11 | (minute & 0x7FF);
}

std::vector<unsigned> changesOf(const Day& day)
{
    if (!day.working)
        return {change(true, Rest, 0)};
    const unsigned s = day.startMinute;
    return {change(true, Rest, 0),           change(false, Work, s),
            change(false, Driving, s + 20),  change(false, Rest, s + 170),
            change(false, Driving, s + 215), change(false, Work, s + 360),
            change(false, Rest, s + 390),    change(false, Driving, s + 435),
            change(false, Work, s + 580),    change(true, Rest, s + 610)};
}

std::vector<Day> daysUpTo(std::time_t now, int count)
{
    const std::uint32_t today = static_cast<std::uint32_t>(now / secondsPerDay) * secondsPerDay;
    std::vector<Day> days;
    for (int back = count; back >= 1; --back) {
        const std::uint32_t midnight = today - static_cast<std::uint32_t>(back) * secondsPerDay;
        const unsigned weekday = (midnight / secondsPerDay + 4) % 7; // 1970-01-01 was a Thursday
        const std::uint32_t noise = mix(midnight);
        days.push_back(
            {midnight, weekday >= 1 && weekday <= 5, 330 + noise % 60, 280 + (noise >> 8) % 170});
    }
    return days;
}

Bytes driverActivity(const std::vector<Day>& days, unsigned structureLength)
{
    Bytes records;
    struct Placed
    {
        std::size_t start;
        std::size_t length;
    };
    std::vector<Placed> placed;
    Bytes buffer(structureLength, 0x00);
    std::size_t position = 0;
    unsigned previousLength = 0;
    unsigned presence = 0;
    for (const Day& day : days) {
        const std::vector<unsigned> changes = changesOf(day);
        Bytes record;
        const unsigned length = 12 + 2 * static_cast<unsigned>(changes.size());
        appendU16(record, previousLength);
        appendU16(record, length);
        appendU32(record, day.midnight);
        presence = day.working ? presence + 1 : presence;
        record.push_back(bcd(static_cast<int>(presence / 100)));
        record.push_back(bcd(static_cast<int>(presence % 100)));
        appendU16(record, day.working ? day.distance : 0);
        for (const unsigned c : changes)
            appendU16(record, c);
        // The structure is a ring: a record may run over the end and continue at the start.
        for (std::size_t i = 0; i < record.size(); ++i)
            buffer[(position + i) % buffer.size()] = record[i];
        placed.push_back({position, record.size()});
        position = (position + record.size()) % buffer.size();
        previousLength = length;
    }
    // The oldest record still complete is the first one not overwritten by later ones.
    std::size_t kept = placed.size();
    std::size_t total = 0;
    while (kept > 0 && total + placed[kept - 1].length <= buffer.size()) {
        total += placed[kept - 1].length;
        --kept;
    }
    Bytes out;
    appendU16(out, placed.empty() ? 0 : static_cast<unsigned>(placed[kept].start));
    appendU16(out, placed.empty() ? 0 : static_cast<unsigned>(placed.back().start));
    out.insert(out.end(), buffer.begin(), buffer.end());
    return out;
}

Bytes bytesOf(std::initializer_list<unsigned> values)
{
    Bytes out;
    for (const unsigned v : values)
        out.push_back(static_cast<unsigned char>(v));
    return out;
}

} // namespace tachosim::synthetic
