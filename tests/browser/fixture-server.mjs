// A stand-in for the program's evaluation server in a build without it: serves a static directory
// below /static/, one archive file to a client with the token cookie, and answers POST /json with
// what the decoder's command-line tool makes of the body. Prints the start URL as its first line,
// like evaluation-serve.
// Usage: node fixture-server.mjs --static DIR --archive DIR --file NAME --decoder DDD2JSON [--root FILE]...
import { execFile } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, arg, i, all) => {
    if (arg.startsWith('--') && arg !== '--root') pairs.push([arg.slice(2), all[i + 1]]);
    return pairs;
}, []));
const roots = process.argv.slice(2).flatMap((arg, i, all) => (arg === '--root' ? ['--root', all[i + 1]] : []));
const token = randomUUID();
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
    '.png': 'image/png', '.ico': 'image/x-icon' };

function sendFile(res, path) {
    try {
        if (!statSync(path).isFile()) throw new Error('not a file');
        res.writeHead(200, { 'Content-Type': types[extname(path)] || 'application/octet-stream' });
        res.end(readFileSync(path));
    } catch {
        res.writeHead(404);
        res.end();
    }
}

const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    if (path === '/favicon.ico') return sendFile(res, join(args.static, 'favicon.ico'));
    if (path.startsWith('/static/')) {
        const rest = normalize(path.slice(7));
        return rest.includes('..') ? (res.writeHead(404), res.end()) : sendFile(res, join(args.static, rest));
    }
    if (path.startsWith('/archive/')) {
        const cookies = (req.headers.cookie || '').split(';').map((c) => c.trim());
        if (!cookies.includes(`token=${token}`)) {
            res.writeHead(403);
            return res.end();
        }
        return path.slice(9) === args.file ? sendFile(res, join(args.archive, args.file)) : (res.writeHead(404), res.end());
    }
    if (path === '/json' && req.method === 'POST') {
        const decoder = execFile(args.decoder, [...roots, '-'], { encoding: 'buffer', maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
            res.writeHead(error ? 400 : 200, { 'Content-Type': error ? 'text/plain' : 'application/json' });
            res.end(error ? stderr : stdout);
        });
        return req.pipe(decoder.stdin);
    }
    res.writeHead(404, { 'Content-Type': 'text/html' });
    res.end('<title>404</title>');
});
server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    const query = new URLSearchParams({ token, ddd: args.file, 'ddd-parser-api-key': 'x'.repeat(128) });
    console.log(`http://localhost:${port}/static/index.html?${query}`);
});
