// What only a second-generation card records: the positions where daily work periods began and
// ended, the GNSS positions every three hours of driving, the border crossings and the load/unload
// operations, read from the blocks of DF Tachograph_G2
// and sorted into the days they fall on. A first-generation download has none of these blocks.
import { parseTime, startOfDay } from './helper.js';
import { SECOND_GENERATION, asArray, asObject, findBlock } from './json_parser.js';

// The card stores a coordinate as a signed integer ±DDMM.M × 10 (degrees, minutes and tenths of
// a minute): 52221 is 52° 22.1′. Returns decimal degrees, or null for a value that is no
// coordinate within `maxDegrees` (minutes of 60 and more, out of range, not an integer), so a
// damaged or "unknown" field never turns into a position that looks real.
export function coordinateDegrees(value, maxDegrees) {
    if (!Number.isInteger(value)) {
        return null;
    }
    const magnitude = Math.abs(value);
    const degrees = Math.floor(magnitude / 1000);
    const minutes = (magnitude % 1000) / 10;
    if (minutes >= 60) {
        return null;
    }
    const decimal = degrees + minutes / 60;
    if (decimal > maxDegrees) {
        return null;
    }
    return value < 0 ? -decimal : decimal;
}

export const latitudeDegrees = (value) => coordinateDegrees(value, 90);
export const longitudeDegrees = (value) => coordinateDegrees(value, 180);

// A GNSS place of the JSON (GnssPlaceRecord or GnssPlaceAuthRecord) as decimal degrees, or null
// when either coordinate is unusable.
export function positionOf(gnssPlace) {
    const coordinates = asObject(asObject(gnssPlace).GeoCoordinates);
    const latitude = latitudeDegrees(coordinates.Latitude);
    const longitude = longitudeDegrees(coordinates.Longitude);
    return latitude === null || longitude === null ? null : { latitude, longitude };
}

function decimal(value) {
    return value.toFixed(4).replace('.', ',');
}

// "52,3683° N, 4,9450° O": German compass letters and decimal comma.
export function formatPosition(position) {
    if (!position) {
        return 'unbekannt';
    }
    const { latitude, longitude } = position;
    return `${decimal(Math.abs(latitude))}° ${latitude < 0 ? 'S' : 'N'}, ` +
        `${decimal(Math.abs(longitude))}° ${longitude < 0 ? 'W' : 'O'}`;
}

function odometer(value) {
    return Number.isInteger(value) && value >= 0 ? value : null;
}

// The alpha code of a nation where the decoder knows it, else its number.
function countryOf(record, field) {
    const code = record[`${field}Code`];
    if (typeof code === 'string' && code.trim()) {
        return code.trim();
    }
    return Number.isInteger(record[field]) ? String(record[field]) : '?';
}

export const OPERATION_NAMES = Object.freeze({ 1: 'Beladung', 2: 'Entladung', 3: 'Be- und Entladung' });

function operationName(type) {
    return OPERATION_NAMES[type] ?? `Vorgang ${Number.isInteger(type) ? type : '?'}`;
}

function records(json, type, container, list) {
    const block = findBlock(json, type, SECOND_GENERATION);
    return block ? asArray(asObject(asObject(block)[container])[list]).map(asObject) : null;
}

// Entries without a readable time cannot be put on a day and are left out; the rest in time order.
function timed(entries) {
    return entries.filter((entry) => entry.time).sort((a, b) => a.time - b.time);
}

export function gnssPlaces(json) {
    const list = records(json, 'DriverCardGnssPlaces', 'GnssAccumulatedDriving', 'GnssAccumulatedDrivingRecords');
    return list && timed(list.map((record) => ({
        time: parseTime(record.TimeStamp),
        position: positionOf(record.GnssPlaceRecord),
        odometer: odometer(record.VehicleOdometerValue),
    })));
}

export function borderCrossings(json) {
    const list = records(json, 'DriverCardBorderCrossings', 'CardBorderCrossings', 'CardBorderCrossingRecords');
    return list && timed(list.map((record) => {
        const place = asObject(record.GnssPlaceAuthRecord);
        return {
            time: parseTime(place.TimeStamp),
            left: countryOf(record, 'CountryLeft'),
            entered: countryOf(record, 'CountryEntered'),
            position: positionOf(place),
            odometer: odometer(record.VehicleOdometerValue),
        };
    }));
}

export function loadOperations(json) {
    const list = records(json, 'DriverCardLoadUnloadOperations', 'CardLoadUnloadOperations', 'CardLoadUnloadRecords');
    return list && timed(list.map((record) => ({
        time: parseTime(record.TimeStamp),
        operation: operationName(record.OperationType),
        position: positionOf(record.GnssPlaceAuthRecord),
        odometer: odometer(record.VehicleOdometerValue),
    })));
}

// EntryTypeDailyWorkPeriod: even values begin a daily work period, odd ones end it (time of card
// insertion or withdrawal, entered by hand, or assumed by the recording equipment).
function workPeriodEntry(type) {
    if (!Number.isInteger(type) || type < 0 || type > 5) {
        return `Eintrag ${Number.isInteger(type) ? type : '?'}`;
    }
    return type % 2 === 0 ? 'Beginn' : 'Ende';
}

// The places where daily work periods began and ended, with the position the second generation
// adds to each.
export function workPeriodPlaces(json) {
    const list = records(json, 'DriverCardPlaces', 'CardPlaceDailyWorkPeriod', 'PlaceRecords');
    return list && timed(list.map((record) => ({
        time: parseTime(record.EntryTime),
        entry: workPeriodEntry(record.EntryTypeDailyWorkPeriod),
        country: countryOf(record, 'DailyWorkPeriodCountry'),
        position: positionOf(record.EntryGnssPlaceRecord),
        odometer: odometer(record.VehicleOdometerValue),
    })));
}

const LISTS = Object.freeze({
    workPlaces: workPeriodPlaces,
    places: gnssPlaces,
    crossings: borderCrossings,
    operations: loadOperations,
});

function emptyLists() {
    return Object.fromEntries(Object.keys(LISTS).map((name) => [name, []]));
}

// The second-generation records of a download, or null for a file without any of their blocks.
export class SecondGenerationData {
    // A full card holds a few thousand entries over a year of days: they are sorted into the UTC
    // days they fall on once, here.
    constructor(lists) {
        Object.assign(this, lists);
        this.byDay = new Map();
        for (const name of Object.keys(LISTS)) {
            for (const entry of this[name]) {
                const day = startOfDay(entry.time).getTime();
                if (!this.byDay.has(day)) {
                    this.byDay.set(day, emptyLists());
                }
                this.byDay.get(day)[name].push(entry);
            }
        }
    }

    static of(json) {
        const lists = Object.fromEntries(Object.entries(LISTS).map(([name, read]) => [name, read(json)]));
        if (Object.values(lists).every((list) => list === null)) {
            return null;
        }
        return new SecondGenerationData(Object.fromEntries(Object.entries(lists).map(([name, list]) => [name,
            list || []])));
    }

    // The entries of the UTC day that starts at `date`, under the same names.
    forDay(date) {
        const lists = this.byDay.get(date.getTime());
        if (!lists) {
            return emptyLists();
        }
        return Object.fromEntries(Object.entries(lists).map(([name, list]) => [name, [...list]]));
    }
}
