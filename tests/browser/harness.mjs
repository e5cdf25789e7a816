// Shared by the browser tests and the page benchmark: Debian's Chromium through puppeteer-core
// (installed with the page's npm packages), and the evaluation server as a child process.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const puppeteer = require('puppeteer-core');

export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// The machine has no network: no background traffic, no updates, no sync; a profile of our own.
export async function launchChromium() {
    const profile = mkdtempSync(join(tmpdir(), 'evaluation-chromium-'));
    const browser = await puppeteer.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
            `--user-data-dir=${profile}`],
    });
    return {
        browser,
        async close() {
            await browser.close();
            rmSync(profile, { recursive: true, force: true });
        },
    };
}

// Starts the server and resolves with the start URL it prints as its first line.
export function startServer(command, args) {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
        stderr += chunk;
    });
    const lines = createInterface({ input: child.stdout });
    const url = new Promise((resolve, reject) => {
        lines.once('line', (line) => resolve(line.trim()));
        child.once('exit', (code) => reject(new Error(`${command} ended with ${code} before its URL: ${stderr}`)));
        child.once('error', reject);
    });
    const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error(`no URL from ${command}`)), 20000).unref());
    return Promise.race([url, timeout]).then((startUrl) => ({
        url: startUrl,
        stop() {
            lines.close();
            child.kill('SIGTERM');
        },
    }), (error) => {
        child.kill('SIGTERM');
        throw error;
    });
}

// The server to test against, from the environment the build sets: EVALUATION_SERVE names the
// program's evaluation-serve; without it the node fixture server stands in, decoding with the
// decoder's command-line tool DDD2JSON.
// Extra trusted roots (files) go to the decoder.
export function serverCommand(archiveDir, fileName, roots = []) {
    const rootArgs = roots.flatMap((root) => ['--root', root]);
    if (process.env.EVALUATION_SERVE) {
        return [process.env.EVALUATION_SERVE, ['--archive', archiveDir, '--file', fileName, ...rootArgs]];
    }
    return [process.execPath, [new URL('fixture-server.mjs', import.meta.url).pathname, '--static',
        process.env.STATIC_DIR, '--archive', archiveDir, '--file', fileName, '--decoder', process.env.DDD2JSON,
        ...rootArgs]];
}

// A DDD file of the simulator's synthetic card in a fresh archive folder, with the card's test
// roots beside it (`roots`: the first generation's key; with --gen2 also its root certificate).
// `simArgs` go to the simulator as well, e.g. ['--gen2'].
export function syntheticArchive(simArgs = []) {
    const dir = mkdtempSync(join(tmpdir(), 'evaluation-archive-'));
    const name = 'synthetic card.ddd';
    const rootDir = mkdtempSync(join(tmpdir(), 'evaluation-roots-'));
    const root = join(rootDir, 'root.bin');
    const sim = spawn(process.env.TACHOCARD_SIM, ['--synthetic', '--offline', ...simArgs, '--write-ddd', join(dir, name),
        '--write-root', root], { stdio: 'inherit' });
    const remove = () => {
        rmSync(dir, { recursive: true, force: true });
        rmSync(rootDir, { recursive: true, force: true });
    };
    return new Promise((resolve, reject) => {
        sim.once('error', reject);
        sim.once('exit', (code) => {
            if (code !== 0) {
                remove();
                reject(new Error(`tachocard-sim ended with ${code}`));
                return;
            }
            const roots = [root, `${root}.g2`].filter((file) => existsSync(file));
            resolve({ dir, name, roots, remove });
        });
    });
}
