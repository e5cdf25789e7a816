// Page set-up: loads the download named in the page address, has it decoded and draws it; the
// export and print buttons of the heading area.
import { DDD_PARSER_URL } from './config.js';
import { Calendar, NO_DATA_TEXT } from './calendar.js';
import { drawDays } from './charts.js';
import { csvText, downloadCsv, monthDays, printPage, printRange, rangeDays } from './export.js';
import { buildDownload } from './summary.js';
import { IMAGES } from './svg.js';
import { byId, cookieToken, hide, monthFileName, parserEndpoint, rangeFileName, show, showError } from './utils.js';

export const LOAD_FAILED = 'Daten konnten nicht geladen werden: ';
export const DECODE_FAILED = 'Daten konnten nicht verarbeitet werden: ';

async function loadJson(win, params) {
    const archive = await win.fetch(`/archive/${encodeURIComponent(params.get('ddd') ?? '')}`);
    if (!archive.ok) {
        throw new Error(LOAD_FAILED + (archive.statusText || String(archive.status)));
    }
    const bytes = await archive.arrayBuffer();
    const key = params.get('ddd-parser-api-key') ?? '';
    const answer = await win.fetch(parserEndpoint(DDD_PARSER_URL), {
        method: 'POST',
        headers: { 'Content-Type': 'application/octet-stream', Authorization: `Bearer ${key}` },
        body: bytes,
    });
    if (!answer.ok) {
        throw new Error(DECODE_FAILED + await answer.text());
    }
    return answer.json();
}

function iconButton(doc, id, image, title) {
    const button = doc.createElement('img');
    Object.assign(button, { id, src: image, title, alt: title, className: 'headingIcon' });
    return button;
}

function setUp(win, json) {
    const doc = win.document;
    const d3 = win.d3;
    const download = buildDownload(json);
    if (!download.days.length) {
        throw new Error(NO_DATA_TEXT);
    }
    const calendarArea = byId('interactiveCalendar');
    const charts = byId('dataCharts');
    const popUp = byId('popUp');
    let range = null;

    const holder = byId('cardHolder');
    const name = Object.assign(doc.createElement('span'), {
        id: 'holderName', textContent: `${download.surname}, ${download.firstNames}`,
    });
    const csvButton = iconButton(doc, 'csvButton', IMAGES.csvExport, 'CSV-Export');
    const printButton = iconButton(doc, 'printButton', IMAGES.print, 'Drucken');
    const back = Object.assign(doc.createElement('button'), { id: 'backToCalendar', type: 'button', textContent: 'Zum Kalender' });
    hide(back);
    holder.append(name, csvButton, printButton, back);

    const calendar = new Calendar(calendarArea, download, {
        onRange(a, b) {
            range = [a, b];
            drawDays(d3, charts, rangeDays(download, a, b));
            hide(calendarArea);
            show(back);
        },
        onNoData() {
            charts.replaceChildren(Object.assign(doc.createElement('p'), { className: 'noData', textContent: NO_DATA_TEXT }));
        },
    });

    back.addEventListener('click', () => {
        range = null;
        charts.replaceChildren();
        calendar.clearSelection();
        show(calendarArea);
        hide(back);
    });

    const fileName = () => {
        if (range) {
            return rangeFileName(download, range[0], range[1]);
        }
        const { year, monthIndex } = calendar.shownMonth();
        return monthFileName(download, year, monthIndex);
    };

    csvButton.addEventListener('click', () => show(popUp));
    byId('closePopUp').addEventListener('click', () => hide(popUp));
    byId('exportButton').addEventListener('click', () => {
        hide(popUp);
        try {
            const { year, monthIndex } = calendar.shownMonth();
            const days = range ? rangeDays(download, range[0], range[1]) : monthDays(download, year, monthIndex);
            downloadCsv(doc, csvText(days, byId('detailed').checked), fileName());
        } catch (error) {
            showError(`Fehler aufgetreten: ${error.message}`);
        }
    });
    printButton.addEventListener('click', () => {
        try {
            if (range) {
                printRange(win, [...charts.querySelectorAll('section.dayView')], fileName());
            } else {
                printPage(win, fileName());
            }
        } catch (error) {
            showError(`Fehler aufgetreten: ${error.message}`);
        }
    });
}

export async function start(win) {
    const doc = win.document;
    const params = new URLSearchParams(win.location.search);
    doc.cookie = `token=${cookieToken(params.get('token'))};path=/`;
    const loading = byId('loading');
    show(loading);
    try {
        setUp(win, await loadJson(win, params));
        doc.body.dataset.state = 'ready';
    } catch (error) {
        // The alert goes away; the error box keeps the reason on the page.
        showError(error.message);
        doc.body.dataset.state = 'failed';
        win.alert(error.message);
    } finally {
        hide(loading);
    }
}

start(window);
