// Date and time helpers. Every date of a card download is a UTC date, so all calendar arithmetic
// here uses the UTC fields of Date and never the browser's time zone.

export const WEEKDAY_NAMES = ['Montag', 'Dienstag', 'Mittwoch', 'Donnerstag', 'Freitag', 'Samstag', 'Sonntag'];
export const WEEKDAY_SHORT = ['Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa', 'So'];
export const MONTH_NAMES = ['Januar', 'Februar', 'März', 'April', 'Mai', 'Juni', 'Juli', 'August', 'September',
    'Oktober', 'November', 'Dezember'];

export const MINUTES_PER_DAY = 1440;

function pad(value, width) {
    return String(value).padStart(width, '0');
}

// Minutes as hours and minutes, each at least two digits: 1500 gives "25:00".
export function formatMinutes(minutes) {
    const whole = Math.max(0, Math.round(Number(minutes) || 0));
    return `${pad(Math.floor(whole / 60), 2)}:${pad(whole % 60, 2)}`;
}

// "05.03.2025"
export function formatDate(date) {
    return `${pad(date.getUTCDate(), 2)}.${pad(date.getUTCMonth() + 1, 2)}.${pad(date.getUTCFullYear(), 4)}`;
}

// 0 is Monday: the week of the calendar starts on Monday.
export function weekdayIndex(date) {
    return (date.getUTCDay() + 6) % 7;
}

export function weekdayName(date) {
    return WEEKDAY_NAMES[weekdayIndex(date)];
}

export function weekdayShort(date) {
    return WEEKDAY_SHORT[weekdayIndex(date)];
}

export function monthName(monthIndex) {
    return MONTH_NAMES[monthIndex];
}

// "2025_03_05", the form dates take in file names.
export function fileDate(date) {
    return `${pad(date.getUTCFullYear(), 4)}_${pad(date.getUTCMonth() + 1, 2)}_${pad(date.getUTCDate(), 2)}`;
}

export function utcDate(year, monthIndex, day) {
    return new Date(Date.UTC(year, monthIndex, day));
}

export function daysInMonth(year, monthIndex) {
    return new Date(Date.UTC(year, monthIndex + 1, 0)).getUTCDate();
}

// Midnight (UTC) of the day an instant falls on.
export function startOfDay(date) {
    return utcDate(date.getUTCFullYear(), date.getUTCMonth(), date.getUTCDate());
}

export function sameDay(a, b) {
    return a.getUTCFullYear() === b.getUTCFullYear() && a.getUTCMonth() === b.getUTCMonth() &&
        a.getUTCDate() === b.getUTCDate();
}

// A time value of the decoder's JSON as an instant: ISO 8601 text (a bare date counts as UTC
// midnight, a date-time without zone as UTC) or seconds since 1970. Anything else gives null, so
// a damaged field never turns into a date that looks valid.
export function parseTime(value) {
    if (typeof value === 'number' && Number.isFinite(value)) {
        return new Date(value * 1000);
    }
    if (typeof value !== 'string') {
        return null;
    }
    const text = value.trim();
    const match = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?)?(Z|[+-]\d{2}:?\d{2})?$/.exec(text);
    if (!match) {
        return null;
    }
    const [, y, mo, d, h = '0', mi = '0', s = '0', zone] = match;
    const day = utcDate(Number(y), Number(mo) - 1, Number(d));
    // Date.UTC rolls 2025-02-30 over into March; such a field is damaged, not a date.
    if (day.getUTCMonth() !== Number(mo) - 1 || day.getUTCDate() !== Number(d) || Number(h) > 24 ||
        Number(mi) > 59 || Number(s) > 60) {
        return null;
    }
    let ms = day.getTime() + ((Number(h) * 60 + Number(mi)) * 60 + Number(s)) * 1000;
    if (zone && zone !== 'Z') {
        const sign = zone[0] === '-' ? -1 : 1;
        const digits = zone.slice(1).replace(':', '');
        ms -= sign * (Number(digits.slice(0, 2)) * 60 + Number(digits.slice(2))) * 60000;
    }
    const date = new Date(ms);
    return date;
}
