// The EFs that Application_Identification sizes: event and fault tables, and the three cyclic
// buffers (daily activity, vehicles, places). Every pointer and length in them comes from the
// card and is checked before use.

#include "cyclic.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ddd::detail {

bool isUnused(Bytes record)
{
    return allBytesAre(record, 0x00) || allBytesAre(record, 0xFF);
}

Layout layout(const std::string& ef, Bytes content, std::size_t header, std::size_t recordSize,
              std::optional<std::size_t> declared, Context& context)
{
    Layout result;
    const std::size_t body = content.size() > header ? content.size() - header : 0;
    result.declared = declared.value_or(body / recordSize);
    const std::size_t expected = header + result.declared * recordSize;
    if (declared && content.size() != expected)
        context.warn(ef + " has " + std::to_string(content.size()) +
                     " bytes where Application_Identification gives " + std::to_string(expected));
    result.readable = std::min(result.declared, body / recordSize);
    return result;
}

std::vector<std::size_t> ringOrder(const std::string& ef, std::size_t newest, const Layout& slots,
                                   Context& context)
{
    std::vector<std::size_t> order;
    if (slots.declared == 0)
        return order;
    if (newest >= slots.declared) {
        context.warn(ef + ": newest-record pointer " + std::to_string(newest) +
                     " lies outside its " + std::to_string(slots.declared) +
                     " records; records listed in slot order");
        for (std::size_t i = 0; i < slots.readable; ++i)
            order.push_back(i);
        return order;
    }
    for (std::size_t k = 1; k <= slots.declared; ++k) {
        const std::size_t slot = (newest + k) % slots.declared;
        if (slot < slots.readable)
            order.push_back(slot);
    }
    return order;
}

namespace {

void eventOrFaultRecords(Bytes content, std::size_t perType, const Layout& slots,
                         const char* prefix, json::Value& records)
{
    for (std::size_t i = 0; i < slots.readable; ++i) {
        const Bytes r = content.subspan(i * 24, 24);
        if (isUnused(r))
            continue;
        json::Value& record = records.push(json::Value::object());
        const std::string p = prefix;
        record["Type"] = "Card" + p + "Record";
        record[p + "Type"] = r[0];
        record["RecordGroup"] = perType > 0 ? i / perType : 0;
        record[p + "BeginTime"] = timeReal(r, 1);
        record[p + "EndTime"] = timeReal(r, 5);
        record[p + "VehicleRegistration"] = vehicleRegistration(r, 9);
    }
}

} // namespace

void decodeEventsData(Bytes content, json::Value& block, Context& context)
{
    // Six groups (eleven in generation 2) of NoOfEventsPerType records of 24 bytes.
    const std::size_t groups = context.generation == 2 ? 11 : 6;
    const std::optional<std::size_t> declared =
        context.sizes ? std::optional<std::size_t>(groups * context.sizes->eventsPerType)
                      : std::nullopt;
    const Layout slots = layout(context.ef("Events_Data"), content, 0, 24, declared, context);
    json::Value& data = block["CardEventData"] = json::Value::object();
    json::Value& records = data["CardEventRecords"] = json::Value::array();
    eventOrFaultRecords(content, slots.declared / groups, slots, "Event", records);
}

void decodeFaultsData(Bytes content, json::Value& block, Context& context)
{
    // Two groups of NoOfFaultsPerType records of 24 bytes.
    const std::optional<std::size_t> declared =
        context.sizes ? std::optional<std::size_t>(2 * context.sizes->faultsPerType) : std::nullopt;
    const Layout slots = layout(context.ef("Faults_Data"), content, 0, 24, declared, context);
    json::Value& data = block["CardFaultData"] = json::Value::object();
    json::Value& records = data["CardFaultRecords"] = json::Value::array();
    eventOrFaultRecords(content, slots.declared / 2, slots, "Fault", records);
}

namespace {

constexpr std::size_t kDayRecordHeader = 12;

// The activity ring: `length` bytes of which the first `ring.size()` are in the file.
class ActivityRing final
{
public:
    ActivityRing(Bytes ring, std::size_t length) : m_ring(ring), m_length(length) {}

    // The `count` bytes from `offset` on, wrapping at the end; empty when some are not in the
    // file.
    std::vector<unsigned char> read(std::size_t offset, std::size_t count) const
    {
        std::vector<unsigned char> out;
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t k = (offset + i) % m_length;
            if (k >= m_ring.size())
                return {};
            out.push_back(m_ring[k]);
        }
        return out;
    }

private:
    Bytes m_ring;
    std::size_t m_length;
};

json::Value dayRecord(Bytes r)
{
    json::Value record = json::Value::object();
    record["Type"] = "CardActivityDailyRecord";
    record["ActivityPreviousRecordLength"] = be16(r, 0);
    record["ActivityRecordLength"] = be16(r, 2);
    record["ActivityRecordDate"] = timeReal(r, 4);
    record["ActivityDailyPresenceCounter"] = bcdNumber(r.subspan(8, 2));
    record["ActivityDayDistance"] = be16(r, 10);
    json::Value& changes = record["ActivityChangeInfoRecords"] = json::Value::array();
    for (std::size_t offset = kDayRecordHeader; offset + 2 <= r.size(); offset += 2) {
        // 'scpaattttttttttt': slot, driving status, card status, activity, minute of the day.
        const unsigned word = be16(r, offset);
        json::Value& change = changes.push(json::Value::object());
        change["Type"] = "ActivityChangeInfo";
        change["Slot"] = word >> 15 & 1;
        change["DrivingStatus"] = word >> 14 & 1;
        change["CardStatus"] = word >> 13 & 1;
        change["Activity"] = word >> 11 & 3;
        change["Minutes"] = word & 0x7FF;
    }
    return record;
}

} // namespace

void decodeDriverActivityData(Bytes content, json::Value& block, Context& context)
{
    json::Value& activity = block["CardDriverActivity"] = json::Value::object();
    if (content.size() < 4) {
        context.warn(context.ef("Driver_Activity_Data") + " has " + std::to_string(content.size()) +
                     " bytes, too few for its two pointers");
        activity["CardActivityDailyRecordRecords"] = json::Value::array();
        return;
    }
    const std::size_t oldest = be16(content, 0);
    const std::size_t newest = be16(content, 2);
    activity["ActivityPointerOldestDayRecord"] = oldest;
    activity["ActivityPointerNewestRecord"] = newest;
    json::Value& days = activity["CardActivityDailyRecordRecords"] = json::Value::array();

    const std::size_t available = content.size() - 4;
    std::size_t length = available;
    if (context.sizes) {
        length = context.sizes->activityStructureLength;
        if (available != length)
            context.warn(context.ef("Driver_Activity_Data") + " has " + std::to_string(available) +
                         " bytes of daily records where Application_Identification gives " +
                         std::to_string(length));
    }
    if (length == 0)
        return;
    if (newest >= length) {
        context.warn(context.ef("Driver_Activity_Data") + ": newest-record pointer " +
                     std::to_string(newest) + " lies outside the " + std::to_string(length) +
                     " bytes of daily records; no day records read");
        return;
    }
    const bool oldestValid = oldest < length;
    if (!oldestValid)
        context.warn(context.ef("Driver_Activity_Data") + ": oldest-record pointer " +
                     std::to_string(oldest) + " lies outside the " + std::to_string(length) +
                     " bytes of daily records");

    // From the newest record back through the previous-record lengths to the oldest: the
    // newest days are the ones that matter most, and a damaged length then loses old days only.
    const ActivityRing ring(content.subspan(4, std::min(available, length)), length);
    std::vector<std::vector<unsigned char>> newestFirst;
    std::size_t position = newest;
    std::size_t consumed = 0;
    std::optional<std::size_t> expectedLength;
    auto stop = [&](const std::string& why) {
        context.warn(context.ef("Driver_Activity_Data") + ": day record at offset " +
                     std::to_string(position) + " " + why + "; older day records left out");
    };
    for (;;) {
        const std::vector<unsigned char> header = ring.read(position, 4);
        if (header.empty()) {
            stop("lies past the end of the file");
            break;
        }
        const std::size_t previous = be16(header, 0);
        const std::size_t recordLength = be16(header, 2);
        if (newestFirst.empty() && previous == 0 && recordLength == 0)
            break; // a card without any day record yet
        if (recordLength < kDayRecordHeader || recordLength > length ||
            (recordLength - kDayRecordHeader) % 2 != 0) {
            stop("has the impossible length " + std::to_string(recordLength));
            break;
        }
        if (expectedLength && recordLength != *expectedLength) {
            stop("has the length " + std::to_string(recordLength) +
                 " where the following record gives " + std::to_string(*expectedLength));
            break;
        }
        if (consumed + recordLength > length) {
            stop("would overlap newer ones (the previous-record lengths loop)");
            break;
        }
        std::vector<unsigned char> record = ring.read(position, recordLength);
        if (record.empty()) {
            stop("runs past the end of the file");
            break;
        }
        newestFirst.push_back(std::move(record));
        consumed += recordLength;
        if (oldestValid && position == oldest)
            break;
        if (previous == 0) {
            if (oldestValid)
                stop("is the first one but the oldest-record pointer is " + std::to_string(oldest));
            break;
        }
        if (previous > length) {
            stop("names the impossible previous length " + std::to_string(previous));
            break;
        }
        expectedLength = previous;
        position = (position + length - previous) % length;
    }
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it)
        days.push(dayRecord(*it));
}

void decodeVehiclesUsed(Bytes content, json::Value& block, Context& context)
{
    // Generation 2 adds the vehicle identification number to each record.
    const bool g2 = context.generation == 2;
    const std::size_t size = g2 ? 48 : 31;
    json::Value& used = block["CardVehiclesUsed"] = json::Value::object();
    if (content.size() < 2) {
        context.warn(context.ef("Vehicles_Used") + " has " + std::to_string(content.size()) +
                     " bytes, too few for its pointer");
        used["CardVehicleRecordRecords"] = json::Value::array();
        return;
    }
    const std::size_t newest = be16(content, 0);
    used["VehiclePointerNewestRecord"] = newest;
    json::Value& records = used["CardVehicleRecordRecords"] = json::Value::array();
    const Bytes ring = content.subspan(2);
    const std::string ef = context.ef("Vehicles_Used");
    const Layout slots = layout(
        ef, content, 2, size,
        context.sizes ? std::optional<std::size_t>(context.sizes->vehicleRecords) : std::nullopt,
        context);
    for (const std::size_t slot : ringOrder(ef, newest, slots, context)) {
        const Bytes r = ring.subspan(slot * size, size);
        if (isUnused(r))
            continue;
        json::Value& record = records.push(json::Value::object());
        record["Type"] = "CardVehicleRecord";
        record["VehicleOdometerBegin"] = be24(r, 0);
        record["VehicleOdometerEnd"] = be24(r, 3);
        record["VehicleFirstUse"] = timeReal(r, 6);
        record["VehicleLastUse"] = timeReal(r, 10);
        record["VehicleRegistration"] = vehicleRegistration(r, 14);
        record["VuDataBlockCounter"] = bcdNumber(r.subspan(29, 2));
        if (g2)
            record["VehicleIdentificationNumber"] = ia5(r, 31, 17);
    }
}

void decodePlaces(Bytes content, json::Value& block, Context& context)
{
    // Generation 2: a two-byte pointer, and each record ends with the GNSS place of the entry.
    const bool g2 = context.generation == 2;
    const std::size_t pointer = g2 ? 2 : 1;
    const std::size_t size = g2 ? 21 : 10;
    const std::string ef = context.ef("Places");
    json::Value& places = block["CardPlaceDailyWorkPeriod"] = json::Value::object();
    if (content.size() < pointer) {
        context.warn(ef + (content.empty() ? " is empty" : " is too short") +
                     ", without even its pointer");
        places["PlaceRecords"] = json::Value::array();
        return;
    }
    const std::size_t newest = g2 ? be16(content, 0) : content[0];
    places["PlacePointerNewestRecord"] = newest;
    json::Value& records = places["PlaceRecords"] = json::Value::array();
    const Bytes ring = content.subspan(pointer);
    const Layout slots = layout(
        ef, content, pointer, size,
        context.sizes ? std::optional<std::size_t>(context.sizes->placeRecords) : std::nullopt,
        context);
    for (const std::size_t slot : ringOrder(ef, newest, slots, context)) {
        const Bytes r = ring.subspan(slot * size, size);
        if (isUnused(r))
            continue;
        json::Value& record = records.push(json::Value::object());
        record["Type"] = "PlaceRecord";
        record["EntryTime"] = timeReal(r, 0);
        record["EntryTypeDailyWorkPeriod"] = r[4];
        putNation(record, "DailyWorkPeriodCountry", r[5]);
        record["DailyWorkPeriodRegion"] = r[6];
        record["VehicleOdometerValue"] = be24(r, 7);
        if (g2)
            record["EntryGnssPlaceRecord"] = gnssPlaceRecord(r, 10, false);
    }
}

} // namespace ddd::detail
