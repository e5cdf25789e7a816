// Prints how long the evaluation page takes from opening its start URL to the drawn calendar in
// headless Chromium, for the synthetic card of each generation, against loading one static file
// of the same server (the floor: connection, one request, one paint); the bytes and requests the
// page loads; and the second-generation card's time against the first's.
// Usage: page_load_bench.mjs [--runs N]
import { performance } from 'node:perf_hooks';

import { launchChromium, serverCommand, startServer, syntheticArchive } from '../../tests/browser/harness.mjs';

const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 10;

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// One load in a fresh browser context (empty cache, no cookies); resolves with the time and the
// network figures Chromium reports.
async function load(browser, url, ready) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    const cdp = await page.createCDPSession();
    await cdp.send('Network.enable');
    let requests = 0;
    let bytes = 0;
    cdp.on('Network.requestWillBeSent', () => ++requests);
    cdp.on('Network.loadingFinished', (event) => {
        bytes += event.encodedDataLength;
    });
    page.on('dialog', (dialog) => dialog.dismiss());
    const start = performance.now();
    await page.goto(url, { waitUntil: 'load' });
    await ready(page);
    const ms = performance.now() - start;
    await context.close();
    return { ms, requests, bytes };
}

const calendarDrawn = async (page) => {
    await page.waitForSelector('body[data-state]', { timeout: 30000 });
    if (await page.$eval('body', (b) => b.dataset.state) !== 'ready') {
        throw new Error(`page failed: ${await page.$eval('#error', (e) => e.textContent)}`);
    }
    await page.waitForSelector('.calendarGrid .day');
};

// The medians of the page and of the static floor for one card, loaded alternately.
async function measure(browser, simArgs) {
    const archive = await syntheticArchive(simArgs);
    const server = await startServer(...serverCommand(archive.dir, archive.name));
    try {
        const pageUrl = server.url;
        const staticUrl = new URL('/static/ddd2JSON/images/tvx-watermark.svg', pageUrl).href;
        // One warm-up of each, so that Chromium's own start-up is not counted.
        await load(browser, staticUrl, async () => {});
        await load(browser, pageUrl, calendarDrawn);
        const page = [];
        const floor = [];
        let figures;
        for (let i = 0; i < runs; ++i) {
            floor.push((await load(browser, staticUrl, async () => {})).ms);
            figures = await load(browser, pageUrl, calendarDrawn);
            page.push(figures.ms);
        }
        return { page: median(page), floor: median(floor), figures };
    } finally {
        server.stop();
        archive.remove();
    }
}

const chromium = await launchChromium();
try {
    const first = await measure(chromium.browser, []);
    const second = await measure(chromium.browser, ['--gen2']);
    const server_ = process.env.EVALUATION_SERVE ? 'evaluation-serve' : 'fixture server';
    console.log(`evaluation page, synthetic card, ${runs} runs, ${server_}, fresh browser context each`);
    for (const [name, result] of [['first-generation card', first], ['second-generation card', second]]) {
        console.log(name);
        console.log(`  static file (floor):  median ${result.floor.toFixed(1)} ms`);
        console.log(`  page to calendar:     median ${result.page.toFixed(1)} ms`);
        console.log(`  ratio page/floor:     ${(result.page / result.floor).toFixed(1)}`);
        console.log(`  page loads:           ${result.figures.requests} requests, ` +
            `${(result.figures.bytes / 1024).toFixed(1)} KiB received (D3 included)`);
    }
    console.log(`ratio second/first generation, page to calendar: ${(second.page / first.page).toFixed(2)}`);
} finally {
    await chromium.close();
}
