#!/usr/bin/env node
// A small static file server for the browser build, bound to 127.0.0.1 only:
//   node tools/serve-web.mjs [--dir dist/web] [--port 8437] [--no-isolation] [--path /games/pelocades/]
// Prints the page's address. The port is the same on every run, because the browser
// keeps the page's best score, its installed app and its offline copy by address; when
// the port is taken it says so and exits (--port 0 takes any free port). --path serves
// the folder under that subpath, as a host that keeps several games does. By default it
// sends the cross-origin isolation headers (the page runs either way); --no-isolation
// serves it as a plain static host would. The tests import startServer.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.txt': 'text/plain; charset=utf-8',
};

// The address ./play --web serves on: http://127.0.0.1:8437/.
export const DEFAULT_PORT = 8437;

const ISOLATION = {
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
  'Cross-Origin-Resource-Policy': 'same-origin',
};

// Starts serving `dir` under `prefix`; resolves to { server, url }. `onServed(path,
// bytes)` hears of each file sent. For the tests: `answer(path)` may give a status to
// send instead of the file (a file missing from a host), or 'drop' to close the
// connection unanswered (a network that fails), and `rate` (bytes a second) sends the
// files as slowly as a slow network would.
export function startServer({ dir, port = 0, isolation = true, prefix = '/', onServed, answer, rate } = {}) {
  const root = resolve(dir);
  if (!prefix.startsWith('/')) prefix = '/' + prefix;
  if (!prefix.endsWith('/')) prefix += '/';
  const server = createServer(async (req, res) => {
    const headers = { 'Cache-Control': 'no-cache', ...(isolation ? ISOLATION : {}) };
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { ...headers, Allow: 'GET, HEAD' }).end();
      return;
    }
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      res.writeHead(400, headers).end();
      return;
    }
    const inside = path.startsWith(prefix);
    path = path.slice(prefix.length - 1);
    if (path.endsWith('/')) path += 'index.html';
    const file = normalize(join(root, path));
    const status = answer ? answer(path) : undefined;
    if (status === 'drop') {
      req.socket.destroy();
      return;
    }
    if (status) {
      res.writeHead(status, { ...headers, 'Content-Type': 'text/plain; charset=utf-8' }).end(`${status}\n`);
      return;
    }
    try {
      if (!inside || !file.startsWith(root + sep)) throw new Error('outside');
      const info = await stat(file);
      if (!info.isFile()) throw new Error('not a file');
      const body = await readFile(file);
      res.writeHead(200, {
        ...headers,
        'Content-Type': TYPES[extname(file).toLowerCase()] || 'application/octet-stream',
        'Content-Length': body.length,
      });
      if (req.method === 'HEAD') res.end();
      else if (rate) await sendSlowly(res, body, rate);
      else res.end(body);
      if (onServed && req.method === 'GET') onServed(path, body);
    } catch {
      if (res.headersSent) return;
      const body = '<!doctype html><title>Not found</title><p>Not found.</p>';
      res.writeHead(404, { ...headers, 'Content-Type': TYPES['.html'] });
      res.end(req.method === 'HEAD' ? undefined : body);
    }
  });
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () => {
      ok({ server, url: `http://127.0.0.1:${server.address().port}${prefix}` });
    });
  });
}

// `body` in pieces, a twentieth of a second's worth every 50 ms; given up when the
// browser goes away.
function sendSlowly(res, body, rate) {
  const piece = Math.max(1, Math.round(rate / 20));
  return new Promise((done) => {
    let at = 0;
    const next = () => {
      if (res.destroyed) return done();
      if (at >= body.length) {
        res.end();
        return done();
      }
      res.write(body.subarray(at, at + piece));
      at += piece;
      setTimeout(next, 50);
    };
    next();
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const value = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
  };
  const here = fileURLToPath(new URL('..', import.meta.url));
  const dir = value('--dir', join(here, 'dist', 'web'));
  const portText = value('--port', String(DEFAULT_PORT));
  const port = /^\d+$/.test(portText) ? Number(portText) : NaN;
  if (!(port >= 0 && port <= 65535)) {
    console.error(`Pelocades: --port takes a port number from 1 to 65535 (or 0 for any free port), not ${portText}`);
    process.exit(2);
  }
  const isolation = !args.includes('--no-isolation');
  const prefix = value('--path', '/');
  let url;
  try {
    ({ url } = await startServer({ dir, port, isolation, prefix }));
  } catch (e) {
    // Never a silent move to another address: the best score is kept by address.
    const why = e.code === 'EADDRINUSE' ? 'is taken' : e.code === 'EACCES' ? 'is not allowed' : `cannot be used (${e.message})`;
    console.error(`Pelocades: port ${port} on 127.0.0.1 ${why}; choose another with --port N (./play --web --port N)`);
    process.exit(1);
  }
  console.log(`Pelocades: serving ${dir} at ${url}${isolation ? '' : ' (no isolation headers)'}`);
  console.log('Open that address in a browser; Ctrl+C stops the server.');
}
