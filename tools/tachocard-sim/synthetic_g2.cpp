// DF Tachograph_G2 of the synthetic driver card: the record layouts of the second generation
// (Appendix 1 data dictionary) filled from the same days as DF Tachograph.

#include "cvcertificate.h"
#include "synthetic.h"
#include "syntheticparts.h"

#include <charconv>
#include <stdexcept>

namespace tachosim {

using namespace synthetic;

namespace {

constexpr int eventGroups = 11;
constexpr int faultGroups = 2;

constexpr std::size_t cardEventRecordSize = 24;
constexpr std::size_t cardFaultRecordSize = 24;
constexpr std::size_t vehicleRecordSize = 48;
constexpr std::size_t placeRecordSize = 21;
constexpr std::size_t vehicleUnitRecordSize = 10;
constexpr std::size_t gnssRecordSize = 18;
constexpr std::size_t authStatusRecordSize = 5;
constexpr std::size_t borderCrossingRecordSize = 17;
constexpr std::size_t loadUnloadRecordSize = 20;
constexpr std::size_t loadTypeEntryRecordSize = 5;
constexpr std::size_t specificConditionRecordSize = 5;

constexpr unsigned char authenticated = 0x01;
constexpr unsigned char accuracyMetres = 5;
const std::string vin = "XLRTE47MS0E123456";

// Cyclic store: pointer to the newest record (2 bytes), then the records, the oldest ones
// overwritten once the store is full.
Bytes ring(const std::vector<Bytes>& records, std::size_t recordSize, unsigned capacity)
{
    Bytes store(recordSize * capacity, 0x00);
    for (std::size_t i = 0; i < records.size() && capacity > 0; ++i) {
        if (records[i].size() != recordSize)
            throw std::logic_error("record of wrong size");
        std::copy(records[i].begin(), records[i].end(),
                  store.begin() + static_cast<std::ptrdiff_t>((i % capacity) * recordSize));
    }
    Bytes out;
    appendU16(out, records.empty() || capacity == 0
                       ? 0
                       : static_cast<unsigned>((records.size() - 1) % capacity));
    out.insert(out.end(), store.begin(), store.end());
    return out;
}

// A position in tenths of a minute of arc north and east, the unit in which it can be moved.
struct Position
{
    int latitude;
    int longitude;
};

constexpr int tenthMinutes(int degrees, int minutes, int tenths)
{
    return (degrees * 60 + minutes) * 10 + tenths;
}

constexpr Position depot{tenthMinutes(52, 5, 4), tenthMinutes(5, 7, 2)};
constexpr Position borderCrossing{tenthMinutes(52, 18, 6), tenthMinutes(7, 1, 2)};

// GeoCoordinates: +-DDDMM.M times ten, i.e. degrees * 1000 + minutes * 10 + tenths, in 3-byte
// two's complement.
void appendCoordinate(Bytes& out, int tenths)
{
    const int magnitude = tenths < 0 ? -tenths : tenths;
    const int value = magnitude / 600 * 1000 + magnitude % 600;
    appendU24(out, static_cast<unsigned long>(tenths < 0 ? -value : value) & 0xFFFFFF);
}

// Somewhere on the day's route (up to 40' north and 90' east of the depot), the same each time
// for the same moment.
Position onRoute(std::uint32_t time)
{
    const std::uint32_t noise = mix(time);
    return {depot.latitude + static_cast<int>(noise % 400),
            depot.longitude + static_cast<int>((noise >> 12) % 900)};
}

// GNSSPlaceRecord: time stamp, accuracy, coordinates (11 bytes).
void appendGnssPlace(Bytes& out, std::uint32_t time, Position position)
{
    appendU32(out, time);
    out.push_back(accuracyMetres);
    appendCoordinate(out, position.latitude);
    appendCoordinate(out, position.longitude);
}

// GNSSPlaceAuthRecord: the same with the authentication status (12 bytes).
void appendGnssPlaceAuth(Bytes& out, std::uint32_t time, Position position)
{
    appendGnssPlace(out, time, position);
    out.push_back(authenticated);
}

std::uint32_t at(const Day& day, unsigned minuteAfterStart)
{
    return day.midnight + (day.startMinute + minuteAfterStart) * 60;
}

bool crossesTheBorder(const Day& day)
{
    return day.working && (day.midnight / secondsPerDay + 4) % 7 == 3; // Wednesdays
}

// The odometer at the start of each day, as DF Tachograph counts it.
std::vector<unsigned long> odometerAtStart(const std::vector<Day>& days)
{
    std::vector<unsigned long> values;
    unsigned long odometer = firstOdometer;
    for (const Day& day : days) {
        values.push_back(odometer);
        if (day.working)
            odometer += day.distance;
    }
    return values;
}

Bytes vehiclesUsed(const std::vector<Day>& days, unsigned capacity)
{
    std::vector<Bytes> records;
    const std::vector<unsigned long> odometer = odometerAtStart(days);
    unsigned blockCounter = firstBlockCounter;
    for (std::size_t i = 0; i < days.size(); ++i) {
        const Day& day = days[i];
        if (!day.working)
            continue;
        Bytes record;
        appendU24(record, odometer[i]);
        appendU24(record, odometer[i] + day.distance);
        appendU32(record, at(day, 0));
        appendU32(record, at(day, workingMinutes));
        appendRegistration(record, plate);
        ++blockCounter;
        record.push_back(bcd(static_cast<int>(blockCounter / 100)));
        record.push_back(bcd(static_cast<int>(blockCounter % 100)));
        appendText(record, vin, 17);
        records.push_back(record);
    }
    return ring(records, vehicleRecordSize, capacity);
}

struct PlaceEntry
{
    std::uint32_t time;
    bool begin;
    unsigned long odometer;
};

std::vector<PlaceEntry> placeEntries(const std::vector<Day>& days)
{
    std::vector<PlaceEntry> entries;
    const std::vector<unsigned long> odometer = odometerAtStart(days);
    for (std::size_t i = 0; i < days.size(); ++i) {
        if (!days[i].working)
            continue;
        entries.push_back({at(days[i], 0), true, odometer[i]});
        entries.push_back({at(days[i], workingMinutes), false, odometer[i] + days[i].distance});
    }
    return entries;
}

Bytes places(const std::vector<PlaceEntry>& entries, unsigned capacity)
{
    std::vector<Bytes> records;
    for (const PlaceEntry& entry : entries) {
        Bytes record;
        appendU32(record, entry.time);
        record.push_back(entry.begin ? 0x00 : 0x01);
        record.push_back(nationNetherlands);
        record.push_back(0x00);
        appendU24(record, entry.odometer);
        appendGnssPlace(record, entry.time, depot);
        records.push_back(record);
    }
    return ring(records, placeRecordSize, capacity);
}

Bytes vehicleUnitsUsed(const std::vector<Day>& days, unsigned capacity)
{
    std::vector<Bytes> records;
    for (const Day& day : days) {
        if (!day.working)
            continue;
        Bytes record;
        appendU32(record, at(day, 0));
        record.push_back(0x21); // manufacturer code
        record.push_back(0x01); // device
        appendText(record, "0401", 4);
        records.push_back(record);
    }
    return ring(records, vehicleUnitRecordSize, capacity);
}

struct GnssEntry
{
    std::uint32_t time;
    Position position;
    unsigned long odometer;
};

// A position each time three more hours of driving have accumulated: the day's driving
// (changesOf) reaches 180 minutes 245 minutes after the start and 360 minutes after 500.
std::vector<GnssEntry> gnssEntries(const std::vector<Day>& days)
{
    std::vector<GnssEntry> entries;
    const std::vector<unsigned long> odometer = odometerAtStart(days);
    for (std::size_t i = 0; i < days.size(); ++i) {
        if (!days[i].working)
            continue;
        for (const unsigned minute : {245u, 500u}) {
            const std::uint32_t time = at(days[i], minute);
            entries.push_back(
                {time, onRoute(time), odometer[i] + days[i].distance * minute / workingMinutes});
        }
    }
    return entries;
}

Bytes gnssPlaces(const std::vector<GnssEntry>& entries, unsigned capacity)
{
    std::vector<Bytes> records;
    for (const GnssEntry& entry : entries) {
        Bytes record;
        appendU32(record, entry.time);
        appendGnssPlace(record, entry.time, entry.position);
        appendU24(record, entry.odometer);
        records.push_back(record);
    }
    return ring(records, gnssRecordSize, capacity);
}

// PlaceAuthStatusRecord and GNSSAuthStatusADRecord: the time of the position it vouches for and
// its authentication status.
template <typename Entry>
Bytes authenticationStatuses(const std::vector<Entry>& entries, unsigned capacity)
{
    std::vector<Bytes> records;
    for (const Entry& entry : entries) {
        Bytes record;
        appendU32(record, entry.time);
        record.push_back(authenticated);
        records.push_back(record);
    }
    return ring(records, authStatusRecordSize, capacity);
}

// On Wednesdays the tour goes into Germany and back.
Bytes borderCrossings(const std::vector<Day>& days, unsigned capacity)
{
    std::vector<Bytes> records;
    const std::vector<unsigned long> odometer = odometerAtStart(days);
    for (std::size_t i = 0; i < days.size(); ++i) {
        if (!crossesTheBorder(days[i]))
            continue;
        for (const bool out : {true, false}) {
            const unsigned minute = out ? 275 : 495;
            Bytes record;
            record.push_back(out ? nationNetherlands : nationGermany);
            record.push_back(out ? nationGermany : nationNetherlands);
            appendGnssPlaceAuth(record, at(days[i], minute), borderCrossing);
            appendU24(record, odometer[i] + days[i].distance * minute / workingMinutes);
            records.push_back(record);
        }
    }
    return ring(records, borderCrossingRecordSize, capacity);
}

// Loaded at the depot before the first drive, unloaded at the end of the last.
Bytes loadUnloadOperations(const std::vector<Day>& days, unsigned capacity)
{
    std::vector<Bytes> records;
    const std::vector<unsigned long> odometer = odometerAtStart(days);
    for (std::size_t i = 0; i < days.size(); ++i) {
        if (!days[i].working)
            continue;
        for (const bool load : {true, false}) {
            const std::uint32_t time = at(days[i], load ? 10 : 585);
            Bytes record;
            appendU32(record, time);
            record.push_back(load ? 0x01 : 0x02); // OperationType: load, unload
            appendGnssPlaceAuth(record, time, load ? depot : onRoute(time));
            appendU24(record, load ? odometer[i] : odometer[i] + days[i].distance);
            records.push_back(record);
        }
    }
    return ring(records, loadUnloadRecordSize, capacity);
}

// The driver enters "goods" on the first working day of each week.
Bytes loadTypeEntries(const std::vector<Day>& days, unsigned capacity)
{
    std::vector<Bytes> records;
    bool entered = false;
    for (const Day& day : days) {
        const bool monday = (day.midnight / secondsPerDay + 4) % 7 == 1;
        if (monday)
            entered = false;
        if (!day.working || entered)
            continue;
        Bytes record;
        appendU32(record, at(day, 1));
        record.push_back(0x01); // LoadType: goods
        records.push_back(record);
        entered = true;
    }
    return ring(records, loadTypeEntryRecordSize, capacity);
}

} // namespace

void Gen2Sizes::set(std::string_view assignment)
{
    struct Field
    {
        std::string_view name;
        unsigned Gen2Sizes::*member;
        unsigned max;
    };
    // Limits: the one-byte fields, and EFs of at most 65534 bytes, the most a DDD record holds
    // (its length FF FF is reserved).
    static constexpr Field fields[] = {
        {"events", &Gen2Sizes::eventsPerType, 248},
        {"faults", &Gen2Sizes::faultsPerType, 255},
        {"activity", &Gen2Sizes::activityStructureLength, 65530},
        {"vehicles", &Gen2Sizes::vehicleRecords, 1365},
        {"places", &Gen2Sizes::placeRecords, 3120},
        {"gnss", &Gen2Sizes::gnssRecords, 3640},
        {"conditions", &Gen2Sizes::specificConditionRecords, 13106},
        {"units", &Gen2Sizes::vehicleUnitRecords, 6553},
        {"borders", &Gen2Sizes::borderCrossingRecords, 3854},
        {"loads", &Gen2Sizes::loadUnloadRecords, 3276},
        {"loadtypes", &Gen2Sizes::loadTypeEntryRecords, 13106},
    };
    const std::size_t equals = assignment.find('=');
    const std::string_view name = assignment.substr(0, equals);
    for (const Field& field : fields) {
        if (equals == std::string_view::npos || name != field.name)
            continue;
        const std::string_view text = assignment.substr(equals + 1);
        unsigned long value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value > field.max)
            throw std::invalid_argument("--gen2-size " + std::string(name) +
                                        " expects a number up to " + std::to_string(field.max));
        this->*field.member = static_cast<unsigned>(value);
        return;
    }
    std::string names;
    for (const Field& field : fields)
        names += (names.empty() ? "" : ", ") + std::string(field.name);
    throw std::invalid_argument("--gen2-size expects NAME=N with NAME one of " + names);
}

const std::set<unsigned>& optionalGen2Efs()
{
    static const std::set<unsigned> optional = {0x0525, 0x0526, 0x0527, 0x0528, 0x0529, 0x0530};
    return optional;
}

Gen2TestChain Gen2TestChain::generate(Curve curve, std::time_t now)
{
    Gen2TestChain chain{EcKey::generate(curve),
                        EcKey::generate(curve),
                        EcKey::generate(curve),
                        EcKey::generate(curve),
                        EcKey::generate(curve),
                        // "TST" in the place of a nation: no real key identifier looks like this.
                        bytesOf({0xFD, 'T', 'S', 'T', 0x02, 0xFF, 0xFF, 0x01}),
                        bytesOf({0xFD, 'T', 'S', 'T', 0x03, 0xFF, 0xFF, 0x01}),
                        bytesOf({nationNetherlands, 'N', 'L', ' ', 0x02, 0xFF, 0xFF, 0x01}),
                        {}};
    const auto effective = static_cast<std::uint32_t>(now) - 10 * 365 * secondsPerDay;
    chain.rootCertificate =
        makeCvCertificate(chain.root,
                          {chain.rootReference, holderAuthorisation(equipmentRootCa),
                           chain.rootReference, effective, effective + 30 * 365 * secondsPerDay},
                          chain.root);
    return chain;
}

void addGen2Application(CardImage& image, const SyntheticOptions& options,
                        const Gen2TestChain& chain)
{
    for (const unsigned fileId : options.gen2Without) {
        if (!optionalGen2Efs().contains(fileId))
            throw std::invalid_argument("a second-generation driver card always holds EF " +
                                        fileIdHex(fileId));
    }
    const auto now = static_cast<std::uint32_t>(options.now);
    const std::uint32_t issued = now - 2 * 365 * secondsPerDay;
    const std::uint32_t expires = issued + 5 * 365 * secondsPerDay;
    const Bytes& icc = image.efs.at(0x0002);
    const Bytes serial(icc.begin() + 1, icc.begin() + 9); // CardExtendedSerialNumber
    const bool version2 = !options.gen2Without.contains(0x0525);

    Gen2Application gen2;
    auto& efs = gen2.efs;
    const Gen2Sizes& n = options.gen2Sizes;
    Bytes& id = efs[0x0501];
    id = {0x01, 0x01, static_cast<unsigned char>(version2 ? 0x01 : 0x00),
          static_cast<unsigned char>(n.eventsPerType), static_cast<unsigned char>(n.faultsPerType)};
    for (const unsigned value : {n.activityStructureLength, n.vehicleRecords, n.placeRecords,
                                 n.gnssRecords, n.specificConditionRecords, n.vehicleUnitRecords})
        appendU16(id, value);
    // LengthOfFollowingData, then the numbers of records of the version 2 EFs and the VU
    // configuration range (no VU configurations on this card).
    Bytes& v2 = efs[0x0525];
    for (const unsigned value :
         {8u, n.borderCrossingRecords, n.loadUnloadRecords, n.loadTypeEntryRecords, 0u})
        appendU16(v2, value);

    const Bytes cardAuthorisation = holderAuthorisation(equipmentDriverCard);
    efs[0xC100] = makeCvCertificate(
        chain.memberState, {chain.memberStateReference, cardAuthorisation, serial, issued, expires},
        chain.cardAuthentication);
    efs[0xC101] = makeCvCertificate(
        chain.memberState, {chain.memberStateReference, cardAuthorisation, serial, issued, expires},
        chain.cardSign);
    const std::uint32_t caEffective = issued - 365 * secondsPerDay;
    efs[0xC108] = makeCvCertificate(
        chain.root,
        {chain.rootReference, holderAuthorisation(equipmentMemberStateCa),
         chain.memberStateReference, caEffective, caEffective + 15 * 365 * secondsPerDay},
        chain.memberState);
    efs[0xC109] =
        makeCvCertificate(chain.root,
                          {chain.rootReference, holderAuthorisation(equipmentRootCa),
                           chain.nextRootReference, issued, issued + 20 * 365 * secondsPerDay},
                          chain.nextRoot);

    // The same driver as DF Tachograph.
    efs[0x0520] = image.efs.at(0x0520);
    efs[0x0521] = image.efs.at(0x0521);
    efs[0x0507] = image.efs.at(0x0507);

    const std::vector<Day> days = daysUpTo(options.now, options.days);
    const std::vector<PlaceEntry> placeList = placeEntries(days);
    const std::vector<GnssEntry> gnssList = gnssEntries(days);
    efs[0x0502] = Bytes(eventGroups * n.eventsPerType * cardEventRecordSize, 0x00);
    efs[0x0503] = Bytes(faultGroups * n.faultsPerType * cardFaultRecordSize, 0x00);
    efs[0x0504] = driverActivity(days, n.activityStructureLength);
    efs[0x0505] = vehiclesUsed(days, n.vehicleRecords);
    efs[0x0506] = places(placeList, n.placeRecords);
    efs[0x0508] = Bytes(46, 0x00); // never controlled
    efs[0x0522] = ring({}, specificConditionRecordSize, n.specificConditionRecords);
    efs[0x0523] = vehicleUnitsUsed(days, n.vehicleUnitRecords);
    efs[0x0524] = gnssPlaces(gnssList, n.gnssRecords);
    efs[0x0526] = authenticationStatuses(placeList, n.placeRecords);
    efs[0x0527] = authenticationStatuses(gnssList, n.gnssRecords);
    efs[0x0528] = borderCrossings(days, n.borderCrossingRecords);
    efs[0x0529] = loadUnloadOperations(days, n.loadUnloadRecords);
    efs[0x0530] = loadTypeEntries(days, n.loadTypeEntryRecords);
    efs[efCardDownload] = Bytes(4, 0x00);
    for (const unsigned fileId : options.gen2Without)
        efs.erase(fileId);
    gen2.signingKey = chain.cardSign;
    image.gen2 = std::move(gen2);
}

CardImage buildSyntheticCard(const SyntheticOptions& options, const TestChain& chain,
                             const Gen2TestChain& gen2Chain)
{
    CardImage image = buildSyntheticCard(options, chain);
    addGen2Application(image, options, gen2Chain);
    return image;
}

} // namespace tachosim
