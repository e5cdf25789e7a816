// The second-generation part of a day view: one small table each for the places where work began
// and ended, the GNSS positions, the border crossings and the load/unload operations of the day. A list without entries draws
// nothing, so a first-generation download's day view stays as it is.
import { formatMinutes } from './helper.js';
import { formatPosition } from './second_generation.js';

export const WORK_PLACES_HEADING = 'Beginn und Ende der Arbeitszeit';
export const GNSS_HEADING = 'GNSS-Positionen';
export const CROSSINGS_HEADING = 'Grenzübertritte';
export const OPERATIONS_HEADING = 'Be- und Entladungen';

export const WORK_PLACE_COLUMNS = ['Zeit (UTC)', 'Eintrag', 'Land', 'Position', 'Kilometerstand [km]'];
export const GNSS_COLUMNS = ['Zeit (UTC)', 'Position', 'Kilometerstand [km]'];
export const CROSSING_COLUMNS = ['Zeit (UTC)', 'Von → Nach', 'Position', 'Kilometerstand [km]'];
export const OPERATION_COLUMNS = ['Zeit (UTC)', 'Vorgang', 'Position', 'Kilometerstand [km]'];

function clock(date) {
    return formatMinutes(date.getUTCHours() * 60 + date.getUTCMinutes());
}

function kilometres(value) {
    return value === null ? '-' : String(value);
}

export function workPlaceRow(place) {
    return [clock(place.time), place.entry, place.country, formatPosition(place.position), kilometres(place.odometer)];
}

export function gnssRow(place) {
    return [clock(place.time), formatPosition(place.position), kilometres(place.odometer)];
}

export function crossingRow(crossing) {
    return [clock(crossing.time), `${crossing.left} → ${crossing.entered}`, formatPosition(crossing.position),
        kilometres(crossing.odometer)];
}

export function operationRow(operation) {
    return [clock(operation.time), operation.operation, formatPosition(operation.position),
        kilometres(operation.odometer)];
}

// The tables of one day, in the order they are drawn; lists without entries are left out.
export function extraTables(entries) {
    if (!entries) {
        return [];
    }
    return [
        { className: 'workPlaces', heading: WORK_PLACES_HEADING, columns: WORK_PLACE_COLUMNS,
            rows: entries.workPlaces.map(workPlaceRow) },
        { className: 'gnssPlaces', heading: GNSS_HEADING, columns: GNSS_COLUMNS, rows: entries.places.map(gnssRow) },
        { className: 'borderCrossings', heading: CROSSINGS_HEADING, columns: CROSSING_COLUMNS,
            rows: entries.crossings.map(crossingRow) },
        { className: 'loadOperations', heading: OPERATIONS_HEADING, columns: OPERATION_COLUMNS,
            rows: entries.operations.map(operationRow) },
    ].filter((table) => table.rows.length);
}

// Draws the tables into the day's section (a D3 selection). Text only: every field comes from the file.
export function drawExtras(section, entries) {
    for (const table of extraTables(entries)) {
        const part = section.append('div').attr('class', `dayExtra ${table.className}`);
        part.append('h4').text(table.heading);
        const element = part.append('table').attr('class', 'extraTable');
        element.append('thead').append('tr').selectAll('th').data(table.columns).join('th').text((t) => t);
        const body = element.append('tbody');
        for (const row of table.rows) {
            body.append('tr').selectAll('td').data(row).join('td').text((t) => t);
        }
    }
}
