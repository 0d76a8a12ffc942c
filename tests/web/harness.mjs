// What the browser tests and bench/web.mjs share: the machine's own Chromium driven by
// puppeteer-core, the page served from tools/serve-web.mjs, expected pictures from
// pelocades_render (the headless backend), and reading the canvas back exactly.
//
// Settings (environment):
//   PELOCADES_CHROMIUM  the browser to run (default: chromium or google-chrome on PATH)
//   PELOCADES_WEB_DIST  the page's folder (default: dist/web)
//   PELOCADES_RENDER    pelocades_render of a native build (default: build/tests/e2e/)
//   PELOCADES_ICON      pelocades_icon of a native build (default: beside that build's install/)
import { after, before } from 'node:test';
import { execFile, spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { inflateSync } from 'node:zlib';

import puppeteer from 'puppeteer-core';

import { startServer } from '../../tools/serve-web.mjs';

export const ROOT = fileURLToPath(new URL('../..', import.meta.url));
export const WIDTH = 640, HEIGHT = 480;
export const YELLOW = [255, 255, 85];  // palette 14
export const BLUE = [0, 0, 170];       // palette 1
export const SCORE_READOUT = [4, 26];
export const BEST_READOUT = [536, 26];
// One pixel on the back edge of the key's top face in each pose; the other pose
// leaves it blue.
export const RAISED_PROBE = [300, 276];
export const PRESSED_PROBE = [300, 296];

export const run = promisify(execFile);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function distDir() {
  return process.env.PELOCADES_WEB_DIST || join(ROOT, 'dist', 'web');
}

// The icon tool of the native build, beside pelocades_render.
export function iconToolPath() {
  if (process.env.PELOCADES_ICON) return process.env.PELOCADES_ICON;
  const render = process.env.PELOCADES_RENDER;
  return render ? join(render, '..', '..', '..', 'install', 'pelocades_icon') : join(ROOT, 'build', 'install', 'pelocades_icon');
}

export function chromiumPath() {
  if (process.env.PELOCADES_CHROMIUM) return process.env.PELOCADES_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch {}
    }
  }
  throw new Error('no Chromium found: install chromium or set PELOCADES_CHROMIUM');
}

// A headless Chromium with a profile of its own (kept across restart() for the
// persistence checks). Close with close().
export async function launchBrowser(profile = mkdtempSync(join(tmpdir(), 'pelocades-chromium-'))) {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium refuses root otherwise
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(), headless: true, userDataDir: profile, args,
    protocolTimeout: 60000,
  });
  return {
    browser, profile,
    async close(keepProfile = false) {
      await browser.close().catch(() => {});
      if (!keepProfile) rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The page (or another folder's) served with or without the cross-origin isolation
// headers. `served` lists each file sent: [path, bytes]. `answer` and `rate` as for
// startServer: a status instead of a file, the bytes a second sent.
export async function serve(isolation, dir = distDir(), { answer, rate } = {}) {
  const served = [];
  const { server, url } = await startServer({
    dir, isolation, answer, rate, onServed: (path, body) => served.push([path, body]),
  });
  return {
    url, served,
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  };
}

// Another folder served by our server under `prefix`.
export async function startServerAt(dir, prefix) {
  const { server, url } = await startServer({ dir, isolation: false, prefix });
  return { url, close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }) };
}

// The page from another static server than ours: Python's http.server, as a plain
// host serves files (its own content types, no headers of ours).
export function servePython() {
  const proc = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', distDir(), '0'],
                     { stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => { proc.kill(); fail(new Error(`http.server did not start: ${out}`)); }, 10000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        ok({ url: `http://127.0.0.1:${m[1]}/`, close: () => new Promise((r) => { proc.once('exit', r); proc.kill(); }) });
      }
    });
    proc.once('exit', (code) => { clearTimeout(timer); fail(new Error(`http.server ended with ${code}: ${out}`)); });
  });
}

// ---- Pictures ----------------------------------------------------------------------

function readPpm(path) {
  const data = readFileSync(path);
  const header = Buffer.from(`P6\n${WIDTH} ${HEIGHT}\n255\n`);
  if (!data.subarray(0, header.length).equals(header) || data.length !== header.length + WIDTH * HEIGHT * 3)
    throw new Error(`${path} is not a ${WIDTH}x${HEIGHT} PPM`);
  return data.subarray(header.length);
}

export function writePpm(path, rgb) {
  writeFileSync(path, Buffer.concat([Buffer.from(`P6\n${WIDTH} ${HEIGHT}\n255\n`), rgb]));
}

export function pixelAt(rgb, x, y) {
  const i = (y * WIDTH + x) * 3;
  return [rgb[i], rgb[i + 1], rgb[i + 2]];
}

const same = (a, b) => a[0] === b[0] && a[1] === b[1] && a[2] === b[2];

export function differingPixels(actual, expected, limit = Infinity) {
  const out = [];
  for (let y = 0; y < HEIGHT && out.length < limit; ++y) {
    for (let x = 0; x < WIDTH && out.length < limit; ++x) {
      const a = pixelAt(actual, x, y), e = pixelAt(expected, x, y);
      if (!same(a, e)) out.push({ x, y, a, e });
    }
  }
  return out;
}

// pelocades_render: the headless backend's pictures of game states.
export class Renderer {
  constructor(path = process.env.PELOCADES_RENDER || join(ROOT, 'build', 'tests', 'e2e', 'pelocades_render')) {
    this.path = path;
    this.dir = mkdtempSync(join(tmpdir(), 'pelocades-render-'));
    this.count = 0;
  }

  async run(...steps) {
    const { stdout } = await run(this.path, steps.map(String), { timeout: 30000 });
    return stdout;
  }

  // One picture per script (steps after which the screen is taken), in one run.
  async pictures(scripts) {
    const steps = [], paths = [];
    for (const script of scripts) {
      const path = join(this.dir, `expected-${++this.count}.ppm`);
      steps.push(...script, 'write', path);
      paths.push(path);
    }
    await this.run(...steps);
    return paths.map(readPpm);
  }

  async picture(...steps) {
    return (await this.pictures([steps]))[0];
  }

  // The start-up screen as the first pass of the main loop leaves it.
  startup(best) {
    return this.picture('start', best, 'key', 0);
  }

  async checkWord(score) {
    return Number((await this.run('check', score)).trim());
  }

  async record(score) {
    const b = Buffer.alloc(8);
    b.writeInt32LE(score, 0);
    b.writeInt32LE(await this.checkWord(score), 4);
    return b;
  }

  close() {
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// Reads the value off a readout from the glyphs the headless backend draws for each
// digit. The whole-picture comparison decides whether the readout is right; this only
// tells which value to compare against.
export class ReadoutReader {
  static CELL_W = 9;
  static CELL_H = 17;

  static async create(renderer) {
    const [x, y] = SCORE_READOUT;
    const scripts = [];
    for (let d = 1; d <= 9; ++d) scripts.push(['start', 0, 'number', d * 10 ** 7, x, y]);
    const pictures = await renderer.pictures(scripts);
    const reader = new ReadoutReader();
    reader.glyphs = new Map();
    for (let d = 1; d <= 9; ++d) reader.glyphs.set(ReadoutReader.mask(pictures[d - 1], x, y, 0), d);
    reader.glyphs.set(ReadoutReader.mask(pictures[0], x, y, 1), 0);
    return reader;
  }

  static mask(rgb, x, y, cell) {
    let m = '';
    for (let j = 0; j < ReadoutReader.CELL_H; ++j)
      for (let i = 0; i < ReadoutReader.CELL_W; ++i)
        m += same(pixelAt(rgb, x + 10 * cell + i, y + j), YELLOW) ? '1' : '0';
    return m;
  }

  // The value shown (0 for a blank readout), or null when a cell is no digit.
  read(rgb, [x, y] = SCORE_READOUT) {
    const blank = '0'.repeat(ReadoutReader.CELL_W * ReadoutReader.CELL_H);
    const masks = [];
    for (let c = 0; c < 10; ++c) masks.push(ReadoutReader.mask(rgb, x, y, c));
    if (masks.every((m) => m === blank)) return 0;
    const digits = masks.map((m) => this.glyphs.get(m));
    if (digits.some((d) => d === undefined) || digits[8] !== 0 || digits[9] !== 0) return null;
    return digits.slice(0, 8).reduce((v, d) => v * 10 + d, 0);
  }
}

// ---- The page --------------------------------------------------------------------------

// The screen in the page as RGB bytes: the canvas read with getImageData, or, where the
// page shows the screen between whole scales (a canvas the size shown, drawn from the
// screen), the picture it draws that from (the canvas itself: fractional.test.mjs).
export async function grab(page) {
  const b64 = await page.evaluate(() => {
    const c = document.getElementById('screen');
    const drawn = c.width !== 640 && window.Module && Module.pelocadesPicture;
    if (!drawn && (c.width !== 640 || c.height !== 480)) return null;
    const d = drawn ? Module.pelocadesPicture().data : c.getContext('2d').getImageData(0, 0, 640, 480).data;
    const rgb = new Uint8Array(640 * 480 * 3);
    for (let i = 0, j = 0; i < d.length; i += 4, j += 3) {
      rgb[j] = d[i];
      rgb[j + 1] = d[i + 1];
      rgb[j + 2] = d[i + 2];
    }
    let s = '';
    for (let i = 0; i < rgb.length; i += 0x8000) s += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
    return btoa(s);
  });
  return b64 === null ? Buffer.alloc(WIDTH * HEIGHT * 3) : Buffer.from(b64, 'base64');
}

export function pixel(page, [x, y]) {
  return page.evaluate((px, py) => {
    const c = document.getElementById('screen');
    if (c.width !== 640 && window.Module && Module.pelocadesPicture) {
      const i = (py * 640 + px) * 4;
      return Array.from(Module.pelocadesPicture().data.slice(i, i + 3));
    }
    return Array.from(c.getContext('2d').getImageData(px, py, 1, 1).data.slice(0, 3));
  }, x, y);
}

export async function waitUntil(predicate, timeout, interval = 10) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await predicate();
    if (value || Date.now() >= deadline) return value;
    await sleep(interval);
  }
}

// Saves both pictures and fails with the first differing pixels.
export function mismatch(actual, expected, what) {
  const dir = mkdtempSync(join(tmpdir(), 'pelocades-web-fail-'));
  const tag = what.replace(/[^A-Za-z0-9]+/g, '-');
  writePpm(join(dir, `${tag}-canvas.ppm`), actual);
  writePpm(join(dir, `${tag}-expected.ppm`), expected);
  const diff = differingPixels(actual, expected);
  const first = diff.slice(0, 8).map((d) => `(${d.x}, ${d.y}) canvas ${d.a} expected ${d.e}`).join(', ');
  return new Error(`${what}: ${diff.length} pixels differ from the headless picture; first: ${first}; ` +
                   `pictures saved in ${dir}`);
}

// Waits until the canvas shows exactly `expected`; gives the matching grab.
export async function expectScreen(page, expected, what, timeout = 5000) {
  let last = null;
  const ok = await waitUntil(async () => {
    last = await grab(page);
    return last.equals(expected);
  }, timeout, 20);
  if (!ok) throw mismatch(last, expected, what);
  return last;
}

// The canvas keeps showing exactly `expected` over a number of grabs.
export async function expectStill(page, expected, what, samples = 10, spacing = 30) {
  for (let i = 0; i < samples; ++i) {
    await sleep(spacing);
    const shot = await grab(page);
    if (!shot.equals(expected)) throw mismatch(shot, expected, `${what} (later grab)`);
  }
}

// Opens the page and waits for the program to run (its first picture presented).
export async function openGame(browser, url, { before } = {}) {
  const page = await browser.newPage();
  const errors = [];
  if (page.on) {  // puppeteer's pages; the WebDriver one (engines.mjs) has none
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  }
  if (before) await before(page);
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 15000 });
  page.errors = errors;
  return page;
}

// Where the frame's parts are against the viewport: { faults: [what is not wholly in
// view, or the page scrolled or taller than the viewport], text: the notice's text or
// null }. The parts: the frame, the caption, the close button, the screen and the notice
// when it is shown.
export function framePlacement(page) {
  return page.evaluate(() => {
    const vw = document.documentElement.clientWidth, vh = document.documentElement.clientHeight;
    const faults = [];
    const notice = document.getElementById('notice');
    const parts = [['frame', 'frame'], ['caption', 'caption'], ['close button', 'close'], ['screen', 'screen']];
    if (!notice.hidden) parts.push(['notice', 'notice']);
    for (const [name, id] of parts) {
      const r = document.getElementById(id).getBoundingClientRect();
      if (r.left < -0.01 || r.top < -0.01 || r.right > vw + 0.01 || r.bottom > vh + 0.01 || r.width <= 0 || r.height <= 0)
        faults.push(`the ${name} at (${r.left}, ${r.top})-(${r.right}, ${r.bottom}) in a ${vw} x ${vh} viewport`);
    }
    const el = document.scrollingElement || document.documentElement;
    if (el.scrollHeight > vh || el.scrollWidth > vw) faults.push(`the page is ${el.scrollWidth} x ${el.scrollHeight}`);
    if (scrollX !== 0 || scrollY !== 0) faults.push(`the page is scrolled to (${scrollX}, ${scrollY})`);
    return { faults, text: notice.hidden ? null : document.getElementById('notice-text').textContent };
  });
}

// The program's exit status, or undefined while it runs (WebDriver gives null for it).
export const programStatus = (page) => page.evaluate(() => (window.Module ? Module.pelocadesStatus : undefined))
  .then((s) => (s === null ? undefined : s));

// The stored score.dat bytes in the page's IndexedDB, or null when there is none.
export function storedScoreFile(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const req = indexedDB.open('/pelocades');
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains('FILE_DATA')) {
        db.close();
        resolve(null);
        return;
      }
      const get = db.transaction('FILE_DATA', 'readonly').objectStore('FILE_DATA').get('/pelocades/score.dat');
      get.onsuccess = () => {
        db.close();
        resolve(get.result ? Array.from(get.result.contents) : null);
      };
      get.onerror = () => reject(get.error);
    };
  })).then((a) => (a === null ? null : Buffer.from(a)));
}

// Puts entries straight into the page's database, from a page of the same origin that
// is not the game (the server's not-found page), as the page or a damaged or foreign
// version of it might have left them. Each entry: [key, {mode, timestamp: 'date' | a
// string, contents: bytes or absent}], or [key, {raw: value}] for a value that is no
// entry at all.
export async function storeEntries(browser, url, entries) {
  const page = await browser.newPage();
  await page.goto(new URL('no-such-page', url).href);
  await page.evaluate((list) => new Promise((resolve, reject) => {
    const req = indexedDB.open('/pelocades', 21);
    req.onupgradeneeded = () => {
      const store = req.result.createObjectStore('FILE_DATA');
      store.createIndex('timestamp', 'timestamp', { unique: false });
    };
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const db = req.result;
      const tx = db.transaction('FILE_DATA', 'readwrite');
      for (const [key, e] of list) {
        let value = e.raw;
        if (value === undefined) {
          value = { mode: e.mode, timestamp: e.timestamp === 'date' ? new Date() : e.timestamp };
          if (e.contents) value.contents = new Uint8Array(e.contents);
        }
        tx.objectStore('FILE_DATA').put(value, key);
      }
      tx.oncomplete = () => { db.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
  }), entries);
  await page.close();
}

// Stores `bytes` as score.dat the way the page's folder keeps it.
export function storeScoreFile(browser, url, bytes) {
  return storeEntries(browser, url, [
    ['/pelocades/score.dat', { mode: 0o100666, timestamp: 'date', contents: Array.from(bytes) }]]);
}

// ---- Holding Space ---------------------------------------------------------------------

// Holds Space for about `ms`, checking that the key shows pressed, that the readout
// counts up and that every grab during the hold is exactly the headless picture of
// the hold at the value it shows. Gives the score shown after the release.
// `how` presses and lets go (default: the Space key).
export const BY_KEY = { down: (page) => page.keyboard.down(' '), up: (page) => page.keyboard.up(' ') };

// A touch held on the middle of the canvas.
export const BY_TOUCH = {
  async down(page) {
    const [x, y] = await page.evaluate(() => {
      const r = document.getElementById('screen').getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];
    });
    await page.touchscreen.touchStart(x, y);
  },
  up: (page) => page.touchscreen.touchEnd(),
};

export async function holdSpace(page, renderer, reader, best, ms, how = BY_KEY) {
  const base = ['start', best, 'key', 0, 'key', 1];
  const pressedAt = Date.now();
  await how.down(page);
  const shown = await waitUntil(async () => same(await pixel(page, PRESSED_PROBE), YELLOW), 2000, 2);
  if (!shown) throw new Error('Space held: the key is not shown pressed within 2 s');
  const grabs = [];
  // Hold for ms, and on a loaded machine (slow screenshots, a late first frame) on until the
  // grabs have seen the readout count up at least twice, within a generous bound.
  const countedUp = () => new Set(grabs.map(([v]) => v)).size >= 3;
  while (Date.now() - pressedAt < ms || (!countedUp() && Date.now() - pressedAt < ms + 10000)) {
    await sleep(40);
    const shot = await grab(page);
    grabs.push([reader.read(shot), shot]);
  }
  await how.up(page);
  const values = grabs.map(([v]) => v);
  if (values.some((v) => v === null)) {
    const i = values.indexOf(null);
    throw mismatch(grabs[i][1], await renderer.picture(...base, 'number', values[i - 1] || 0, ...SCORE_READOUT),
                   `hold grab ${i} has an unreadable readout`);
  }
  for (let i = 1; i < values.length; ++i)
    if (values[i] < values[i - 1]) throw new Error(`the readout went back during the hold: ${values}`);
  if (new Set(values).size < 3) throw new Error(`the readout did not count up while held: ${values}`);
  const distinct = [...new Set(values)];
  const pictures = await renderer.pictures(distinct.map((v) => [...base, 'number', v, ...SCORE_READOUT]));
  const expected = new Map(distinct.map((v, i) => [v, pictures[i]]));
  grabs.forEach(([v, shot], i) => {
    if (!shot.equals(expected.get(v))) throw mismatch(shot, expected.get(v), `hold grab ${i} at ${v}`);
  });
  const raised = await waitUntil(async () => same(await pixel(page, RAISED_PROBE), YELLOW) &&
                                             same(await pixel(page, PRESSED_PROBE), BLUE), 2000, 2);
  if (!raised) throw new Error('after the release the key is not shown raised within 2 s');
  const final = reader.read(await grab(page));
  if (final === null || final < values[values.length - 1])
    throw new Error(`after the release the readout shows ${final}, the last during the hold ${values.at(-1)}`);
  return final;
}

// The screen after a hold that scored `score` over a stored best `best`.
export function afterHold(renderer, best, score) {
  const steps = ['start', best, 'key', 0, 'key', 1, 'number', score, ...SCORE_READOUT, 'key', 0];
  if (score > best) steps.push('number', score, ...BEST_READOUT);
  return renderer.picture(...steps);
}

// A fresh browser profile for a case, closed whatever happens.
export async function withBrowser(fn, profile) {
  const b = await launchBrowser(profile);
  try {
    return await fn(b);
  } finally {
    await b.close();
  }
}

// What most test files share for all their cases: the renderer, the readout reader and
// one plain server of the page, made before the first case (then handed to ready) and
// closed after the last.
export function pageFixture(ready) {
  const fx = { renderer: new Renderer(), reader: null, server: null };
  before(async () => {
    fx.reader = await ReadoutReader.create(fx.renderer);
    fx.server = await serve(false);
    ready(fx);
  });
  after(async () => {
    fx.renderer.close();
    await fx.server.close();
  });
  return fx;
}

// ---- Screenshots -------------------------------------------------------------------------

// A PNG as the browsers' screenshots give it (8-bit RGB or RGBA, not interlaced):
// { width, height, rgba }.
export function decodePng(png) {
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20);
  const depth = png[24], type = png[25], interlace = png[28];
  const channels = { 2: 3, 6: 4 }[type];
  if (depth !== 8 || !channels || interlace !== 0) throw new Error(`PNG of depth ${depth}, type ${type}, interlace ${interlace}`);
  const idat = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at), kind = png.toString('latin1', at + 4, at + 8);
    if (kind === 'IDAT') idat.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels, rgba = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride), at = 0;
  for (let y = 0; y < height; ++y) {
    const filter = raw[at++], line = Buffer.from(raw.subarray(at, at + stride));
    at += stride;
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? line[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + add) & 0xff;
    }
    for (let x = 0; x < width; ++x) {
      const o = (y * width + x) * 4;
      for (let k = 0; k < 3; ++k) rgba[o + k] = line[x * channels + k];
      rgba[o + 3] = channels === 4 ? line[x * channels + 3] : 255;
    }
    prev = line;
  }
  return { width, height, rgba };
}
