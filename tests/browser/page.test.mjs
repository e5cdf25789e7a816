// The evaluation page in headless Chromium against the evaluation server, with a DDD file of the
// simulator's synthetic card. What the page should show is worked out from the JSON the server
// returns for that file, with the page's own (separately tested) modules.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { periodRow, totalRow, dayHeading } from '../../web/js/charts.js';
import { CROSSINGS_HEADING, extraTables } from '../../web/js/day_extras.js';
import { csvText } from '../../web/js/export.js';
import { formatMinutes, monthName } from '../../web/js/helper.js';
import { buildDownload } from '../../web/js/summary.js';
import { monthFileName, rangeFileName } from '../../web/js/utils.js';
import { launchChromium, serverCommand, startServer, syntheticArchive } from './harness.mjs';

const artifacts = process.env.ARTIFACT_DIR || mkdtempSync(join(tmpdir(), 'evaluation-artifacts-'));
mkdirSync(artifacts, { recursive: true });

let archive;
let server;
let chromium;
let download;

// The JSON the page gets: the archive file, posted as the page posts it.
async function decodedJson(startUrl) {
    const url = new URL(startUrl);
    const cookie = `token=${url.searchParams.get('token')}`;
    const file = await fetch(new URL(`/archive/${encodeURIComponent(url.searchParams.get('ddd'))}`, url),
        { headers: { cookie } });
    assert.equal(file.status, 200);
    const answer = await fetch(new URL('/json', url), {
        method: 'POST',
        headers: { cookie, 'Content-Type': 'application/octet-stream',
            Authorization: `Bearer ${url.searchParams.get('ddd-parser-api-key')}` },
        body: await file.arrayBuffer(),
    });
    assert.equal(answer.status, 200, await answer.clone().text());
    return answer.json();
}

// `decoded`, when given, is answered to the page's POST /json instead of the server's decoding.
async function openPage(url, decoded = null) {
    const page = await chromium.browser.newPage();
    await page.setViewport({ width: 1100, height: 900 });
    const dialogs = [];
    const errors = [];
    page.on('dialog', async (dialog) => {
        dialogs.push(dialog.message());
        await dialog.dismiss();
    });
    page.on('pageerror', (error) => errors.push(error.message));
    if (decoded) {
        await page.setRequestInterception(true);
        page.on('request', (request) => (new URL(request.url()).pathname === '/json'
            ? request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(decoded) })
            : request.continue()));
    }
    await page.goto(url);
    await page.waitForSelector('body[data-state]', { timeout: 20000 });
    return { page, dialogs, errors };
}

const cellSelector = (date) => `.day[data-date="${date.toISOString().slice(0, 10)}"]`;

before(async () => {
    if (!process.env.EVALUATION_SERVE) {
        console.log('# no evaluation-serve in this build: the node fixture server stands in');
    }
    archive = await syntheticArchive();
    server = await startServer(...serverCommand(archive.dir, archive.name));
    download = buildDownload(await decodedJson(server.url));
    assert.ok(download.days.length >= 3, 'the synthetic card has at least three days');
    chromium = await launchChromium();
});

after(async () => {
    await chromium?.close();
    server?.stop();
    archive?.remove();
});

describe('evaluation page', () => {
    test('calendar opens at the month of the last record', async () => {
        const { page, dialogs, errors } = await openPage(server.url);
        assert.deepEqual([dialogs, errors], [[], []]);
        assert.equal(await page.$eval('body', (b) => b.dataset.state), 'ready');
        const last = download.lastDate;
        assert.equal(await page.$eval('#calendarMonth', (h) => h.textContent),
            `${monthName(last.getUTCMonth())} ${last.getUTCFullYear()}`);
        assert.equal(await page.$eval('#rightArrow', (a) => a.className), 'arrow disabled');
        const withRecord = download.days.filter((d) => d.date.getUTCMonth() === last.getUTCMonth() &&
            d.date.getUTCFullYear() === last.getUTCFullYear()).map((d) => d.date.toISOString().slice(0, 10));
        assert.deepEqual(await page.$$eval('.day.hasRecord', (cells) => cells.map((c) => c.dataset.date)), withRecord);
        assert.equal(await page.$eval('#loading', (l) => l.style.display), 'none');
        await page.screenshot({ path: join(artifacts, 'calendar.png'), fullPage: true });
        await page.close();
    });

    test('a range clicked later day first shows its days, tables and CSV', async () => {
        const { page } = await openPage(server.url);
        const days = download.days.slice(-3);
        const [first, last] = [days[0].date, days[2].date];
        // The end first, on the month shown at start; the start may lie a month earlier.
        await page.click(cellSelector(last));
        if (first.getUTCMonth() !== last.getUTCMonth()) {
            await page.click('#leftArrow');
        }
        await page.click(cellSelector(first));
        await page.waitForSelector('section.dayView');
        assert.equal(await page.$eval('#interactiveCalendar', (c) => c.style.display), 'none');
        assert.notEqual(await page.$eval('#backToCalendar', (b) => b.style.display), 'none');

        const shown = await page.$$eval('section.dayView', (sections) => sections.map((s) => ({
            heading: s.querySelector('h3').textContent,
            periods: [...s.querySelectorAll('rect.period')].map((r) => [r.getAttribute('class'),
                r.dataset.start, r.dataset.end]),
        })));
        assert.deepEqual(shown, days.map((day) => ({
            heading: dayHeading(day),
            periods: day.periods.map((p) => [`period ${p.kind}`, formatMinutes(p.start), formatMinutes(p.end)]),
        })));

        // A first-generation card has nothing of the second generation to show.
        assert.equal(await page.$$eval('section.dayView .dayExtra', (parts) => parts.length), 0);

        await page.click('section.dayView:last-of-type button.detailButton');
        const rows = await page.$eval('section.dayView:last-of-type table.detailTable', (table) =>
            [...table.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent)));
        assert.deepEqual(rows, [...days[2].periods.map(periodRow), totalRow(days[2])]);
        await page.screenshot({ path: join(artifacts, 'day-view.png'), fullPage: true });

        const downloads = mkdtempSync(join(tmpdir(), 'evaluation-csv-'));
        const cdp = await page.createCDPSession();
        await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
        const name = `${rangeFileName(download, first, last)}.csv`;
        for (const [detailed, radio] of [[false, '#summarised'], [true, '#detailed']]) {
            await page.click('#csvButton');
            await page.click(radio);
            await page.click('#exportButton');
            const content = await waitForFile(downloads, name);
            assert.equal(content, csvText(days, detailed));
            rmSync(join(downloads, name));
        }
        rmSync(downloads, { recursive: true, force: true });

        await page.click('#backToCalendar');
        assert.equal(await page.$eval('#interactiveCalendar', (c) => c.style.display), '');
        assert.equal(await page.$$eval('section.dayView', (s) => s.length), 0);
        await page.close();
    });

    test('printing: the month as the page, a range from a window of its own', async () => {
        const { page } = await openPage(server.url);
        // The print dialogs are replaced by notes of what would have been printed.
        await page.evaluate(() => {
            window.print = () => {
                window.printedTitle = document.title;
            };
            const open = window.open.bind(window);
            window.open = (...args) => {
                const target = open(...args);
                target.print = () => {
                    const doc = target.document;
                    window.rangePrint = {
                        title: doc.title,
                        pages: doc.querySelectorAll('.printPage').length,
                        watermarks: [...doc.querySelectorAll('.printPage > img.watermark')].map((i) => i.src.split('/').pop()),
                        openTables: [...doc.querySelectorAll('table.detailTable')].filter((t) => t.style.display !== 'none').length,
                        sheets: [...doc.querySelectorAll('link[rel=stylesheet]')].map((l) => l.href.split('/').pop()),
                    };
                };
                return target;
            };
        });
        const last = download.lastDate;
        await page.click('#printButton');
        assert.equal(await page.evaluate(() => window.printedTitle),
            monthFileName(download, last.getUTCFullYear(), last.getUTCMonth()));
        assert.equal(await page.title(), 'DriverCard DataViewer');

        const days = download.days.slice(-2);
        await page.click(cellSelector(days[0].date));
        await page.click(cellSelector(days[1].date));
        await page.waitForSelector('section.dayView');
        await page.click('#printButton');
        // The page is in the background now, where no animation frame runs: poll by time.
        await page.waitForFunction(() => window.rangePrint, { polling: 100, timeout: 5000 });
        assert.deepEqual(await page.evaluate(() => window.rangePrint), {
            title: rangeFileName(download, days[0].date, days[1].date),
            pages: 2,
            watermarks: ['tvx-watermark.svg', 'tvx-watermark.svg'],
            openTables: 2,
            sheets: ['mainStyle.css', 'printStyle_chrome.css'],
        });
        // The tables of the page itself are closed again, as they were.
        assert.deepEqual(await page.$$eval('table.detailTable', (t) => t.map((x) => x.style.display)), ['none', 'none']);
        await page.close();
    });

    test('a day without a record says so', async () => {
        const { page } = await openPage(server.url);
        const empty = await page.$('.day:not(.hasRecord)');
        if (empty) {
            await empty.click();
            assert.equal(await page.$eval('#dataCharts', (c) => c.textContent), 'Keine Fahrerdaten verfügbar!');
        }
        await page.close();
    });

    test('a token this server did not issue loads nothing', async () => {
        const url = new URL(server.url);
        url.searchParams.set('token', randomUUID());
        const { page, dialogs } = await openPage(url.href);
        assert.equal(dialogs.length, 1);
        assert.match(dialogs[0], /^Daten konnten nicht geladen werden: /);
        assert.equal(await page.$eval('#error', (e) => e.textContent), dialogs[0]);
        assert.equal(await page.$eval('body', (b) => b.dataset.state), 'failed');
        assert.equal(await page.$eval('#loading', (l) => l.style.display), 'none');
        await page.close();
    });
});

describe('evaluation page, second-generation card', () => {
    let g2Archive;
    let g2Server;
    let json;
    let g2Download;

    before(async () => {
        g2Archive = await syntheticArchive(['--gen2']);
        g2Server = await startServer(...serverCommand(g2Archive.dir, g2Archive.name, g2Archive.roots));
        json = await decodedJson(g2Server.url);
        g2Download = buildDownload(json);
    });

    after(() => {
        g2Server?.stop();
        g2Archive?.remove();
    });

    const blocksOf = (type) => json.Blocks.filter((b) => b.Type === type);
    const isoDay = (date) => date.toISOString().slice(0, 10);
    const g1Days = () => blocksOf('DriverCardDriverActivityData').find((b) => b.Generation === undefined)
        .CardDriverActivity.CardActivityDailyRecordRecords.map((r) => r.ActivityRecordDate.slice(0, 10));
    const crossingsOn = (day) => blocksOf('DriverCardBorderCrossings').find((b) => b.Generation === 2)
        .CardBorderCrossings.CardBorderCrossingRecords.filter((r) => r.GnssPlaceAuthRecord.TimeStamp.startsWith(day));

    test('the server decodes both generations, and both verify with the test roots', () => {
        const verification = blocksOf('Verification');
        assert.deepEqual(verification.map((b) => [b.Generation ?? 1, b.CertificateChain]), [[1, 'valid'], [2, 'valid']]);
        assert.deepEqual(blocksOf('DriverCardDriverActivityData').map((b) => b.Generation ?? 1), [1, 2]);
    });

    test('the calendar draws from the first-generation activity data', async () => {
        // The second generation's copies are emptied, renamed and put first: only the first
        // generation's blocks can give the page its days and its holder.
        const g1 = json.Blocks.filter((b) => b.Generation === undefined);
        const g2 = json.Blocks.filter((b) => b.Generation === 2).map((b) => {
            if (b.Type === 'DriverCardDriverActivityData') {
                return { ...b, CardDriverActivity: { ...b.CardDriverActivity, CardActivityDailyRecordRecords: [] } };
            }
            if (b.Type === 'DriverCardIdentification') {
                return { ...b, HolderIdentification: { CardHolderName: { HolderSurname: 'Falsch', HolderFirstNames: 'G2' } } };
            }
            return b;
        });
        const { page, dialogs, errors } = await openPage(g2Server.url, { ...json, Blocks: [...g2, ...g1] });
        assert.deepEqual([dialogs, errors], [[], []]);
        assert.equal(await page.$eval('body', (b) => b.dataset.state), 'ready');
        assert.equal(await page.$eval('#holderName', (n) => n.textContent), `${g2Download.surname}, ${g2Download.firstNames}`);
        assert.notEqual(g2Download.surname, 'Falsch');
        const last = g2Download.lastDate;
        const month = `${last.getUTCFullYear()}-${String(last.getUTCMonth() + 1).padStart(2, '0')}`;
        assert.deepEqual(await page.$$eval('.day.hasRecord', (cells) => cells.map((c) => c.dataset.date)),
            g1Days().filter((d) => d.startsWith(month)));
        await page.close();
    });

    test('a range up to a Wednesday lists the border crossings and the other records of each day', async () => {
        // The last Wednesday of the shown month with three days before it in that month.
        const wednesday = [...g2Download.days].reverse().find((d) => d.date.getUTCDay() === 3 && d.date.getUTCDate() > 3 &&
            d.date.getUTCMonth() === g2Download.lastDate.getUTCMonth());
        assert.ok(wednesday, 'the synthetic card has a Wednesday in its last month');
        const days = g2Download.days.filter((d) => d.date <= wednesday.date).slice(-4);

        const { page, dialogs, errors } = await openPage(g2Server.url);
        assert.deepEqual([dialogs, errors], [[], []]);
        await page.click(cellSelector(wednesday.date));
        await page.click(cellSelector(days[0].date));
        await page.waitForSelector('section.dayView');
        const shown = await page.$$eval('section.dayView', (sections) => sections.map((s) => ({
            date: s.dataset.date,
            tables: [...s.querySelectorAll('.dayExtra')].map((part) => ({
                heading: part.querySelector('h4').textContent,
                columns: [...part.querySelectorAll('th')].map((th) => th.textContent),
                rows: [...part.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent)),
            })),
        })));
        assert.deepEqual(shown, days.map((day) => ({
            date: isoDay(day.date),
            tables: extraTables(day.secondGeneration).map(({ heading, columns, rows }) => ({ heading, columns, rows })),
        })));

        // Read from the JSON directly: the Wednesday's crossings, NL to D and back, in time order.
        const raw = crossingsOn(isoDay(wednesday.date));
        assert.ok(raw.length >= 2);
        const crossings = shown.at(-1).tables.find((t) => t.heading === CROSSINGS_HEADING);
        assert.deepEqual(crossings.rows.map((row) => [row[0], row[1], row[3]]), raw.map((r) => [
            r.GnssPlaceAuthRecord.TimeStamp.slice(11, 16), `${r.CountryLeftCode} → ${r.CountryEnteredCode}`,
            String(r.VehicleOdometerValue)]));
        assert.deepEqual(crossings.rows.slice(0, 2).map((row) => row[1]), ['NL → D', 'D → NL']);
        for (const view of shown.slice(0, -1)) {
            assert.equal(view.tables.some((t) => t.heading === CROSSINGS_HEADING), crossingsOn(view.date).length > 0);
        }
        await page.screenshot({ path: join(artifacts, 'day-view-g2.png'), fullPage: true });
        await page.close();
    });
});

async function waitForFile(dir, name) {
    for (let i = 0; i < 100; ++i) {
        if (readdirSync(dir).includes(name)) {
            return readFileSync(join(dir, name), 'utf8');
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
    throw new Error(`no download ${name} in ${readdirSync(dir)}`);
}
