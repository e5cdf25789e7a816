// CSV export of a month or a range, and printing.
import { formatDate, formatMinutes, monthName, weekdayShort } from './helper.js';
import { KINDS_IN_COLUMN_ORDER } from './json_parser.js';

export const DETAILED_HEADER = 'Datum;Von (UTC);Bis (UTC);Gefahrene Strecke [km];Lenkzeit [hh:mm];Arbeitszeit [hh:mm];' +
    'Pausenzeit [hh:mm];Bereitschaftszeit [hh:mm];Unbekannte Zeit [hh:mm];Fahrzeugkennzeichen';
export const SUMMARISED_HEADER = 'Datum;Gefahrene Strecke [km];Lenkzeit [hh:mm];Arbeitszeit [hh:mm];Pausenzeit [hh:mm];' +
    'Bereitschaftszeit [hh:mm];Unbekannte Zeit [hh:mm];Fahrzeugkennzeichen';
export const CSV_TYPE = 'text/csv; charset=utf8';

// Plates come from the card: a ";", quote or line break inside one would shift the columns, so
// such a field is quoted as spreadsheets expect.
function field(value) {
    const text = String(value);
    return /[;"\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function line(fields) {
    return fields.map(field).join(';');
}

function totals(day) {
    return KINDS_IN_COLUMN_ORDER.map((kind) => formatMinutes(day.totals[kind]));
}

function dayLabel(day) {
    return `${weekdayShort(day.date)} ${formatDate(day.date)}`;
}

export function csvLines(days, detailed) {
    const lines = [detailed ? DETAILED_HEADER : SUMMARISED_HEADER];
    for (const day of days) {
        if (!detailed) {
            lines.push(line([dayLabel(day), day.distance, ...totals(day), day.plates.join(', ')]));
            continue;
        }
        for (const period of day.periods) {
            lines.push(line(['', formatMinutes(period.start), formatMinutes(period.end), '-',
                ...KINDS_IN_COLUMN_ORDER.map((kind) => (kind === period.kind ? formatMinutes(period.duration) : '-')),
                period.plate ?? '-']));
        }
        lines.push(line([dayLabel(day), '', '', day.distance, ...totals(day), day.plates.join(', ')]));
        lines.push('');
    }
    return lines;
}

export function csvText(days, detailed) {
    return csvLines(days, detailed).join('\n');
}

// The days of a month, from its first to its last day with a record; throws the page's message
// for a month without records.
export function monthDays(download, year, monthIndex) {
    const days = download.days.filter((day) => day.date.getUTCFullYear() === year &&
        day.date.getUTCMonth() === monthIndex);
    if (!days.length) {
        throw new Error(`month: ${monthName(monthIndex)} and year: ${year} does not exist inside this file.`);
    }
    return days;
}

// The days from A to B, both included (A not after B).
export function rangeDays(download, a, b) {
    return download.days.filter((day) => day.date >= a && day.date <= b);
}

export function downloadCsv(doc, text, fileName) {
    const blob = new Blob([text], { type: CSV_TYPE });
    const url = URL.createObjectURL(blob);
    const link = doc.createElement('a');
    link.href = url;
    link.download = `${fileName}.csv`;
    doc.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function isFirefox(win) {
    return /firefox/i.test(win.navigator.userAgent);
}

// The calendar is printed as the page itself, under the file name as title.
export function printPage(win, fileName) {
    const oldTitle = win.document.title;
    win.document.title = fileName;
    win.print();
    win.document.title = oldTitle;
}

// A range is printed from a window of its own: per day the watermark, the day view with its
// table opened, and a page break.
export function printRange(win, dayViews, fileName) {
    const tables = dayViews.map((view) => view.querySelector('table.detailTable'));
    const before = tables.map((table) => table && table.style.display);
    tables.forEach((table) => table && (table.style.display = ''));

    const target = win.open('', '_blank');
    if (!target) {
        tables.forEach((table, i) => table && (table.style.display = before[i]));
        throw new Error('Das Druckfenster konnte nicht geöffnet werden.');
    }
    const doc = target.document;
    doc.title = fileName;
    const base = doc.createElement('base');
    base.href = win.location.href;
    doc.head.append(base);
    for (const sheet of ['ddd2JSON/css/mainStyle.css',
        isFirefox(win) ? 'ddd2JSON/css/printStyle_ff.css' : 'ddd2JSON/css/printStyle_chrome.css']) {
        doc.head.append(Object.assign(doc.createElement('link'), { rel: 'stylesheet', href: new URL(sheet, win.location.href).href }));
    }
    for (const view of dayViews) {
        const page = doc.createElement('div');
        page.className = 'printPage';
        page.append(Object.assign(doc.createElement('img'), {
            className: 'watermark', src: new URL('ddd2JSON/images/tvx-watermark.svg', win.location.href).href, alt: '',
        }));
        page.append(doc.importNode(view, true));
        page.append(Object.assign(doc.createElement('div'), { className: 'pageBreak' }));
        doc.body.append(page);
    }
    tables.forEach((table, i) => table && (table.style.display = before[i]));

    target.setTimeout(() => {
        target.addEventListener('focus', () => target.setTimeout(() => target.close(), 200), { once: true });
        target.print();
    }, 200);
}
