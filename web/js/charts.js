// The view of one day: heading, 24-hour activity bar (zoomable), the detail table and, from a
// second-generation card, the day's GNSS positions, border crossings and load/unload operations.
import { drawExtras } from './day_extras.js';
import { formatDate, formatMinutes, weekdayName } from './helper.js';
import { KINDS_IN_COLUMN_ORDER, KIND_NAMES } from './json_parser.js';
import { ACTIVITY_COLOURS, ACTIVITY_OPACITY } from './svg.js';

export const DETAIL_COLUMNS = ['von (UTC)', 'bis (UTC)', 'Gefahrene Strecke [km]', 'Lenken [hhh:mm]',
    'Arbeit [hh:mm]', 'Pause [hh:mm]', 'Bereitschaft [hh:mm]', 'Unbekannte Zeit [hh:mm]', 'Fahrzeug-kennzeichen'];

export const BAR_WIDTH = 960;
export const BAR_HEIGHT = 40;
export const AXIS_DOMAIN = [-0.5, 24.5]; // hours
export const ZOOM_EXTENT = [1, 35];

// One row of the detail table per period: start, end, no distance, the duration under its kind.
export function periodRow(period) {
    return [formatMinutes(period.start), formatMinutes(period.end), '-',
        ...KINDS_IN_COLUMN_ORDER.map((kind) => (kind === period.kind ? formatMinutes(period.duration) : '-')),
        period.plate ?? '-'];
}

// The closing row: the date spans the two time columns.
export function totalRow(day) {
    return [formatDate(day.date), String(day.distance),
        ...KINDS_IN_COLUMN_ORDER.map((kind) => formatMinutes(day.totals[kind])), day.plates.join(', ')];
}

export function tooltipText(period) {
    return `${KIND_NAMES[period.kind]}\n${formatMinutes(period.start)} - ${formatMinutes(period.end)}`;
}

export function dayHeading(day) {
    return `${weekdayName(day.date)} ${formatDate(day.date)}`;
}

// Labels of the time axis at zoom factor k: full hours up to 2x, then hours and minutes, about one
// label per 60 pixels, and 30 labels above 5x.
export function axisTicks(k) {
    if (k <= 2) {
        return { count: 25, wholeHours: true };
    }
    if (k <= 5) {
        return { count: Math.round(BAR_WIDTH / 60), wholeHours: false };
    }
    return { count: 30, wholeHours: false };
}

function hoursLabel(hours, wholeHours) {
    const minutes = Math.round(hours * 60);
    if (minutes < 0 || minutes > 1440) {
        return '';
    }
    return wholeHours ? String(Math.round(hours)) : formatMinutes(minutes);
}

function drawBar(d3, parent, day) {
    const margin = { top: 10, right: 20, bottom: 30, left: 20 };
    const svg = parent.append('svg')
        .attr('class', 'activityBar')
        .attr('width', BAR_WIDTH + margin.left + margin.right)
        .attr('height', BAR_HEIGHT + margin.top + margin.bottom);
    const clipId = `clip-${day.date.toISOString().slice(0, 10)}`;
    svg.append('clipPath').attr('id', clipId).append('rect').attr('width', BAR_WIDTH).attr('height', BAR_HEIGHT);
    const plot = svg.append('g').attr('transform', `translate(${margin.left},${margin.top})`);
    const x = d3.scaleLinear().domain(AXIS_DOMAIN).range([0, BAR_WIDTH]);
    const tooltip = parent.append('div').attr('class', 'tooltip').style('display', 'none');

    const rects = plot.append('g').attr('clip-path', `url(#${clipId})`).selectAll('rect')
        .data(day.periods)
        .join('rect')
        .attr('class', (p) => `period ${p.kind}`)
        .attr('y', 0)
        .attr('height', BAR_HEIGHT)
        .attr('fill', (p) => ACTIVITY_COLOURS[p.kind])
        .attr('fill-opacity', ACTIVITY_OPACITY)
        .attr('data-start', (p) => formatMinutes(p.start))
        .attr('data-end', (p) => formatMinutes(p.end))
        .on('mousemove', (event, p) => {
            const [mx, my] = d3.pointer(event, parent.node());
            tooltip.style('display', null).style('left', `${mx + 12}px`).style('top', `${my + 12}px`)
                .text(tooltipText(p));
        })
        .on('mouseleave', () => tooltip.style('display', 'none'));

    const axis = plot.append('g').attr('class', 'axis').attr('transform', `translate(0,${BAR_HEIGHT})`);
    const render = (scale, k) => {
        rects.attr('x', (p) => scale(p.start / 60)).attr('width', (p) => Math.max(0, scale(p.end / 60) - scale(p.start / 60)));
        const ticks = axisTicks(k);
        const values = ticks.wholeHours ? d3.range(0, 25).filter((h) => {
            const px = scale(h);
            return px >= 0 && px <= BAR_WIDTH;
        }) : scale.ticks(ticks.count);
        axis.call(d3.axisBottom(scale).tickValues(values).tickFormat((h) => hoursLabel(h, ticks.wholeHours)));
    };
    render(x, 1);

    const zoom = d3.zoom()
        .scaleExtent(ZOOM_EXTENT)
        .translateExtent([[0, 0], [BAR_WIDTH, BAR_HEIGHT]])
        .extent([[0, 0], [BAR_WIDTH, BAR_HEIGHT]])
        .on('zoom', (event) => render(event.transform.rescaleX(x), event.transform.k));
    svg.call(zoom);
}

function drawTable(d3, parent, day) {
    const table = parent.append('table').attr('class', 'detailTable').style('display', 'none');
    table.append('thead').append('tr').selectAll('th').data(DETAIL_COLUMNS).join('th').text((t) => t);
    const body = table.append('tbody');
    for (const period of day.periods) {
        body.append('tr').attr('class', 'periodRow').selectAll('td').data(periodRow(period)).join('td')
            .text((t) => t);
    }
    const total = totalRow(day);
    const row = body.append('tr').attr('class', 'totalRow');
    row.append('td').attr('colspan', 2).text(total[0]);
    row.selectAll('td.value').data(total.slice(1)).join('td').attr('class', 'value').text((t) => t);
    return table;
}

// Draws one section per day into `container` (a DOM element); d3 is the page's D3 library.
export function drawDays(d3, container, days) {
    const root = d3.select(container);
    root.selectChildren().remove();
    for (const day of days) {
        const section = root.append('section').attr('class', 'dayView')
            .attr('data-date', day.date.toISOString().slice(0, 10));
        section.append('h3').text(dayHeading(day));
        const chart = section.append('div').attr('class', 'chart');
        drawBar(d3, chart, day);
        let table = null;
        section.append('button').attr('class', 'detailButton').attr('type', 'button').text('Detailliste');
        table = drawTable(d3, section, day);
        section.select('button.detailButton').on('click', () => {
            table.style('display', table.style('display') === 'none' ? null : 'none');
        });
        drawExtras(section, day.secondGeneration);
    }
}
