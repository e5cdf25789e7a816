// The month calendar: which month may be shown, the day grid, and the choice of one day or a range.
import { WEEKDAY_NAMES, daysInMonth, monthName, utcDate, weekdayIndex } from './helper.js';
import { KIND, KIND_NAMES } from './json_parser.js';
import { ACTIVITY_ICONS, IMAGES } from './svg.js';

export const HIGHLIGHT_COLOUR = 'rgb(255, 201, 123)';
export const HOVER_OPACITY = '0.4';
export const CHOSEN_OPACITY = '0.85';
export const NO_DATA_TEXT = 'Keine Fahrerdaten verfügbar!';

// Icon order in a cell and in the legend.
export const CALENDAR_KINDS = [KIND.working, KIND.standby, KIND.driving, KIND.pause];

function monthNumber(year, monthIndex) {
    return year * 12 + monthIndex;
}

// The month to show, kept between the months of the first and the last record.
export function clampMonth(year, monthIndex, first, last) {
    let n = monthNumber(year, monthIndex);
    n = Math.max(n, monthNumber(first.getUTCFullYear(), first.getUTCMonth()));
    n = Math.min(n, monthNumber(last.getUTCFullYear(), last.getUTCMonth()));
    return { year: Math.floor(n / 12), monthIndex: n % 12 };
}

// Whether the arrows lead anywhere: not before the first record's month, not after the last's.
export function arrowsEnabled(year, monthIndex, first, last) {
    const n = monthNumber(year, monthIndex);
    return {
        left: n > monthNumber(first.getUTCFullYear(), first.getUTCMonth()),
        right: n < monthNumber(last.getUTCFullYear(), last.getUTCMonth()),
    };
}

// The grid of a month: empty cells before the 1st so that columns run Monday to Sunday.
export function monthGrid(year, monthIndex) {
    const days = [];
    for (let d = 1; d <= daysInMonth(year, monthIndex); ++d) {
        days.push(utcDate(year, monthIndex, d));
    }
    return { leading: weekdayIndex(days[0]), days };
}

// Click-by-click choice of a range: A, then B (in either order); a third click starts anew.
export class RangeSelection {
    constructor() {
        this.clear();
    }

    clear() {
        this.a = null;
        this.b = null;
    }

    get complete() {
        return this.a !== null && this.b !== null;
    }

    click(date) {
        if (this.a === null || this.complete) {
            this.a = date;
            this.b = null;
        } else if (date < this.a) {
            this.b = this.a;
            this.a = date;
        } else {
            this.b = date;
        }
        return this.complete;
    }

    // The days to highlight while the mouse is over `date`, as [from, to].
    hoverRange(date) {
        if (this.a === null || this.complete) {
            return [date, date];
        }
        return date < this.a ? [date, this.a] : [this.a, date];
    }
}

// Draws the calendar into `container` and reports a finished selection through `onRange(a, b)`
// and a click on a day without data through `onNoData()`.
export class Calendar {
    constructor(container, download, { onRange, onNoData }) {
        this.container = container;
        this.download = download;
        this.onRange = onRange;
        this.onNoData = onNoData;
        this.selection = new RangeSelection();
        const last = download.lastDate;
        this.year = last.getUTCFullYear();
        this.monthIndex = last.getUTCMonth();
        this.draw();
    }

    shownMonth() {
        return { year: this.year, monthIndex: this.monthIndex };
    }

    move(step) {
        const target = clampMonth(this.year, this.monthIndex + step, this.download.firstDate,
            this.download.lastDate);
        this.year = target.year;
        this.monthIndex = target.monthIndex;
        this.draw();
    }

    clearSelection() {
        this.selection.clear();
        this.paint(null);
    }

    draw() {
        const doc = this.container.ownerDocument;
        this.container.replaceChildren();
        const arrows = arrowsEnabled(this.year, this.monthIndex, this.download.firstDate, this.download.lastDate);

        const header = doc.createElement('div');
        header.className = 'calendarHeader';
        header.append(
            this.arrow(doc, 'left', arrows.left, -1),
            Object.assign(doc.createElement('h2'), {
                id: 'calendarMonth',
                textContent: `${monthName(this.monthIndex)} ${this.year}`,
            }),
            this.arrow(doc, 'right', arrows.right, 1));
        header.querySelector('h2').style.color = '#f29405';

        const grid = doc.createElement('div');
        grid.className = 'calendarGrid';
        for (const name of WEEKDAY_NAMES) {
            grid.append(Object.assign(doc.createElement('div'), { className: 'weekday', textContent: name }));
        }
        const { leading, days } = monthGrid(this.year, this.monthIndex);
        for (let i = 0; i < leading; ++i) {
            grid.append(Object.assign(doc.createElement('div'), { className: 'emptyCell' }));
        }
        this.cells = days.map((date) => this.cell(doc, date));
        grid.append(...this.cells);
        grid.addEventListener('mouseleave', () => this.paint(null));

        this.container.append(header, grid, this.legend(doc));
        this.paint(null);
    }

    arrow(doc, side, enabled, step) {
        const image = doc.createElement('img');
        const name = side === 'left' ? 'arrowLeft' : 'arrowRight';
        image.src = enabled ? IMAGES[name] : IMAGES[`${name}_grey`];
        image.className = `arrow ${enabled ? 'enabled' : 'disabled'}`;
        image.id = `${side}Arrow`;
        image.alt = side === 'left' ? 'Vorheriger Monat' : 'Nächster Monat';
        if (enabled) {
            image.addEventListener('click', () => this.move(step));
        }
        return image;
    }

    cell(doc, date) {
        const day = this.download.dayAt(date);
        const cell = doc.createElement('div');
        cell.className = day ? 'day hasRecord' : 'day';
        cell.dataset.date = date.toISOString().slice(0, 10);
        cell.append(Object.assign(doc.createElement('span'), { className: 'dayNumber', textContent: date.getUTCDate() }));
        const icons = doc.createElement('div');
        icons.className = 'dayIcons';
        for (const kind of CALENDAR_KINDS) {
            if (day && day.hasActivity(kind)) {
                icons.append(Object.assign(doc.createElement('img'), {
                    src: ACTIVITY_ICONS[kind], alt: KIND_NAMES[kind], title: KIND_NAMES[kind], className: kind,
                }));
            }
        }
        cell.append(icons);
        if (day) {
            cell.append(Object.assign(doc.createElement('div'), { className: 'recordStrip' }));
        }
        cell.addEventListener('mouseenter', () => this.paint(date));
        cell.addEventListener('click', () => this.clicked(date, day));
        return cell;
    }

    legend(doc) {
        const legend = doc.createElement('div');
        legend.className = 'legend';
        for (const kind of CALENDAR_KINDS) {
            const item = doc.createElement('span');
            item.className = 'legendItem';
            item.append(Object.assign(doc.createElement('img'), { src: ACTIVITY_ICONS[kind], alt: '' }),
                doc.createTextNode(KIND_NAMES[kind]));
            legend.append(item);
        }
        return legend;
    }

    clicked(date, day) {
        if (!day) {
            this.onNoData();
            return;
        }
        if (this.selection.click(date)) {
            this.paint(null);
            this.onRange(this.selection.a, this.selection.b);
        } else {
            this.paint(date);
        }
    }

    // Highlights the chosen days strongly and the days under the mouse lightly.
    paint(hovered) {
        const s = this.selection;
        const chosen = s.complete ? [s.a, s.b] : s.a ? [s.a, s.a] : null;
        const hover = hovered ? s.hoverRange(hovered) : null;
        const inside = (range, date) => range && date >= range[0] && date <= range[1];
        for (const cell of this.cells || []) {
            const date = new Date(`${cell.dataset.date}T00:00:00Z`);
            let opacity = null;
            if (inside(hover, date)) {
                opacity = HOVER_OPACITY;
            }
            if (inside(chosen, date)) {
                opacity = CHOSEN_OPACITY;
            }
            cell.classList.toggle('chosen', opacity === CHOSEN_OPACITY);
            cell.style.setProperty('--highlight-colour', HIGHLIGHT_COLOUR);
            cell.style.setProperty('--highlight-opacity', opacity ?? '0');
        }
    }
}
