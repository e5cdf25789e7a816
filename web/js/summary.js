// The records the page works on: a day with its activity periods, totals and licence plates,
// built once from the decoded download.
import { MINUTES_PER_DAY, parseTime, startOfDay } from './helper.js';
import {
    KIND, KINDS_IN_COLUMN_ORDER, changeRecords, classifyActivity, dailyRecords, holderNames, vehicleRecords,
} from './json_parser.js';
import { SecondGenerationData } from './second_generation.js';

export const NO_PLATE = 'keine Angabe';

export class ActivityPeriod {
    constructor(kind, start, end, plate = null) {
        this.kind = kind;
        this.start = start; // minute of the day (UTC)
        this.end = end;
        this.plate = plate; // driving periods only
    }

    get duration() {
        return this.end - this.start;
    }
}

export class Vehicle {
    constructor(firstUse, lastUse, plate) {
        this.firstUse = firstUse;
        this.lastUse = lastUse;
        this.plate = plate;
    }
}

export class Day {
    constructor(date, distance, periods) {
        this.date = date; // UTC midnight
        this.distance = distance;
        this.periods = periods;
        this.totals = dayTotals(periods);
        this.plates = dayPlates(periods);
        this.secondGeneration = null; // the day's entries of a second-generation card
    }

    hasActivity(kind) {
        return this.totals[kind] > 0;
    }
}

function minuteOf(value) {
    return typeof value === 'number' && Number.isFinite(value) ? Math.min(Math.max(Math.round(value), 0),
        MINUTES_PER_DAY) : null;
}

export function vehiclesOf(json) {
    return vehicleRecords(json).map((record) => {
        const registration = record.VehicleRegistration;
        const number = registration && typeof registration.VehicleRegistrationNumber === 'string'
            ? registration.VehicleRegistrationNumber.trim() : '';
        return new Vehicle(parseTime(record.VehicleFirstUse), parseTime(record.VehicleLastUse), number);
    }).filter((vehicle) => vehicle.firstUse && vehicle.lastUse && vehicle.plate);
}

// The plate of the first vehicle in use strictly around the instant, or "keine Angabe".
export function matchPlate(vehicles, instant) {
    const time = instant.getTime();
    const vehicle = vehicles.find((v) => v.firstUse.getTime() < time && v.lastUse.getTime() > time);
    return vehicle ? vehicle.plate : NO_PLATE;
}

// Each change lasts until the next one, the last until midnight. Changes are put in minute order
// first: a damaged record out of order would otherwise give a negative period and wrong totals.
export function periodsOfDay(dayRecord, date, vehicles) {
    const changes = changeRecords(dayRecord)
        .map((change) => ({ minute: minuteOf(change.Minutes), kind: classifyActivity(change) }))
        .filter((change) => change.minute !== null)
        .sort((a, b) => a.minute - b.minute);
    return changes.map((change, i) => {
        const end = i + 1 < changes.length ? changes[i + 1].minute : MINUTES_PER_DAY;
        const plate = change.kind === KIND.driving
            ? matchPlate(vehicles, new Date(date.getTime() + change.minute * 60000)) : null;
        return new ActivityPeriod(change.kind, change.minute, end, plate);
    });
}

// Minutes per kind. A day without any activity minutes counts as a whole day of pause.
export function dayTotals(periods) {
    const totals = Object.fromEntries(KINDS_IN_COLUMN_ORDER.map((kind) => [kind, 0]));
    for (const period of periods) {
        totals[period.kind] += period.duration;
    }
    if (KINDS_IN_COLUMN_ORDER.every((kind) => totals[kind] === 0)) {
        totals[KIND.pause] = MINUTES_PER_DAY;
    }
    return totals;
}

// Distinct plates of the driving periods in order of first appearance ("keine Angabe" included).
export function dayPlates(periods) {
    const plates = [];
    for (const period of periods) {
        if (period.plate !== null && period.plate !== '-' && !plates.includes(period.plate)) {
            plates.push(period.plate);
        }
    }
    return plates;
}

export class Download {
    constructor(surname, firstNames, days) {
        this.surname = surname;
        this.firstNames = firstNames;
        this.days = days; // in date order
    }

    get firstDate() {
        return this.days.length ? this.days[0].date : null;
    }

    get lastDate() {
        return this.days.length ? this.days[this.days.length - 1].date : null;
    }

    dayIndex(date) {
        return this.days.findIndex((day) => day.date.getTime() === date.getTime());
    }

    dayAt(date) {
        const index = this.dayIndex(date);
        return index >= 0 ? this.days[index] : null;
    }
}

// The card keeps its days in a ring buffer; they are put in date order so that a range of
// indices is a range of dates. Records without a readable date cannot be placed and are left out.
export function buildDownload(json) {
    const vehicles = vehiclesOf(json);
    const days = [];
    for (const record of dailyRecords(json)) {
        const instant = parseTime(record.ActivityRecordDate);
        if (!instant) {
            continue;
        }
        const date = startOfDay(instant);
        const distance = typeof record.ActivityDayDistance === 'number' && Number.isFinite(record.ActivityDayDistance)
            ? record.ActivityDayDistance : 0;
        days.push(new Day(date, distance, periodsOfDay(record, date, vehicles)));
    }
    days.sort((a, b) => a.date - b.date);
    const secondGeneration = SecondGenerationData.of(json);
    if (secondGeneration) {
        for (const day of days) {
            day.secondGeneration = secondGeneration.forDay(day.date);
        }
    }
    const { surname, firstNames } = holderNames(json);
    return new Download(surname, firstNames, days);
}
