// The three browser engines the page is tested in, each behind the same small page
// interface (the part of puppeteer's Page the tests use: goto, reload, evaluate,
// waitForFunction, $eval, title, click, keyboard, touchscreen):
//   chromium  the machine's Chromium through puppeteer-core (harness.launchBrowser)
//   firefox   the machine's Firefox ESR through puppeteer-core (WebDriver BiDi)
//   webkit    WebKitGTK's MiniBrowser through its WebKitWebDriver under Xvfb, driven
//             with plain W3C WebDriver requests over fetch (no driver package needed)
// Settings (environment): PELOCADES_FIREFOX (default /usr/bin/firefox-esr),
// PELOCADES_WEBKIT_DRIVER (default /usr/bin/WebKitWebDriver), PELOCADES_MINIBROWSER.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe } from 'node:test';

import puppeteer from 'puppeteer-core';

import { launchBrowser, sleep } from './harness.mjs';

export const ENGINES = ['chromium', 'firefox', 'webkit'];

// A block of cases for each engine ("in chromium", ...), its browser launched before
// them and closed after: `cases(engine, browser)` declares them, `browser()` giving the
// launched browser inside a case.
export function inEachEngine(cases) {
  for (const engine of ENGINES) {
    describe(`in ${engine}`, () => {
      let browser;
      before(async () => {
        browser = await launch(engine);
      });
      after(async () => {
        if (browser) await browser.close();
      });
      cases(engine, () => browser);
    });
  }
}

const FIREFOX = process.env.PELOCADES_FIREFOX || '/usr/bin/firefox-esr';
const WEBKIT_DRIVER = process.env.PELOCADES_WEBKIT_DRIVER || '/usr/bin/WebKitWebDriver';
const MINIBROWSER = process.env.PELOCADES_MINIBROWSER ||
  ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser']
    .find((p) => existsSync(p)) || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// Launches `engine`; gives { engine, pid (the root of its processes), newPage(), close() }.
// Firefox runs as a touch screen, its primary pointer coarse, unless `finePointer`.
export async function launch(engine, { finePointer = false } = {}) {
  if (engine === 'chromium') {
    const b = await launchBrowser();
    return { engine, pid: b.browser.process().pid, newPage: () => b.browser.newPage(), close: () => b.close() };
  }
  if (engine === 'firefox') return launchFirefox(finePointer);
  if (engine === 'webkit') return launchWebKit();
  throw new Error(`unknown engine ${engine}`);
}

async function launchFirefox(finePointer) {
  const profile = mkdtempSync(join(tmpdir(), 'pelocades-firefox-'));
  const browser = await puppeteer.launch({
    browser: 'firefox', executablePath: FIREFOX, headless: true, userDataDir: profile,
    protocolTimeout: 60000,
    // Touch events in a desktop Firefox, and no first-run pages or updates. Pointer
    // capabilities: 1 coarse, 2 fine, 4 hover.
    extraPrefsFirefox: {
      'dom.w3c_touch_events.enabled': 1, 'dom.w3c_touch_events.legacy_apis.enabled': true,
      'dom.maxtouchpoints.testing.value': 5, 'ui.primaryPointerCapabilities': finePointer ? 6 : 1,
      'ui.allPointerCapabilities': finePointer ? 7 : 1, 'app.update.enabled': false,
    },
  });
  return {
    engine: 'firefox',
    pid: browser.process().pid,
    newPage: () => browser.newPage(),
    async close() {
      await browser.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// ---- WebKit over W3C WebDriver -----------------------------------------------------

function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// Xvfb on a display it picks itself (-displayfd); gives { display, stop() }.
function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'],
                     { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  return new Promise((ok, fail) => {
    let out = '', err = '';
    const timer = setTimeout(() => { proc.kill(); fail(new Error(`Xvfb did not start: ${err}`)); }, 15000);
    proc.stderr.on('data', (d) => { err += d; });
    proc.stdio[3].on('data', (d) => {
      out += d;
      if (!out.includes('\n')) return;
      clearTimeout(timer);
      ok({ display: `:${out.trim()}`, stop: () => stopProcess(proc) });
    });
    proc.once('exit', (code) => { clearTimeout(timer); fail(new Error(`Xvfb ended with ${code}: ${err}`)); });
  });
}

function stopProcess(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve();
  return new Promise((r) => {
    const timer = setTimeout(() => proc.kill('SIGKILL'), 5000);
    proc.once('exit', () => { clearTimeout(timer); r(); });
    proc.kill();
  });
}

class WebDriverError extends Error {}

async function request(base, method, path, body, timeout = 60000) {
  const res = await fetch(base + path, {
    method, headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined, signal: AbortSignal.timeout(timeout),
  });
  const json = await res.json().catch(() => ({}));
  if (!res.ok) {
    const v = json.value || {};
    throw new WebDriverError(`${method} ${path}: ${v.error || res.status}: ${v.message || ''}`);
  }
  return json.value;
}

const KEYS = { ' ': '\uE00D', Space: '\uE00D', Escape: '\uE00C', Enter: '\uE007' };

async function launchWebKit() {
  const xvfb = await startXvfb();
  const port = await freePort();
  const driver = spawn(WEBKIT_DRIVER, [`--port=${port}`], {
    env: { ...process.env, DISPLAY: xvfb.display }, stdio: ['ignore', 'ignore', 'ignore'],
  });
  const base = `http://127.0.0.1:${port}`;
  const stop = async () => {
    await stopProcess(driver);
    await xvfb.stop();
  };
  let session, current;  // the session, and the window its commands go to
  try {
    for (let i = 0; ; ++i) {
      try {
        if ((await request(base, 'GET', '/status', null, 2000)).ready) break;
      } catch (e) {
        if (i > 100) throw new Error(`WebKitWebDriver did not start: ${e.message}`);
      }
      await sleep(100);
    }
    // Without a display or --automation this request hangs instead of failing.
    const created = await request(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } },
    }, 30000);
    session = `/session/${created.sessionId}`;
    current = await request(base, 'GET', `${session}/window`);
    await request(base, 'POST', `${session}/timeouts`, { script: 60000, pageLoad: 30000 });
    await request(base, 'POST', `${session}/window/rect`, { width: 1100, height: 820 }).catch(() => {});
  } catch (e) {
    await stop();
    throw e;
  }
  // Each page is a window of the session; a page's commands go to its window.
  let pages = 0;
  const callIn = (handle) => async (method, path, body) => {
    if (handle !== current) {
      await request(base, 'POST', `${session}/window`, { handle });
      current = handle;
    }
    return request(base, method, session + path, body);
  };
  return {
    engine: 'webkit',
    pid: driver.pid,  // the driver starts the browser and its processes
    // The first page is the session's window; each later one a window of its own.
    async newPage() {
      if (pages++ === 0) return new WebDriverPage(callIn(current));
      const { handle } = await request(base, 'POST', `${session}/window/new`, { type: 'window' });
      const page = new WebDriverPage(callIn(handle));
      page.close = async () => {
        const left = await page.call('DELETE', '/window', null).catch(() => []);
        current = null;
        // The session's commands need a window: the first one left.
        if (left.length) {
          await request(base, 'POST', `${session}/window`, { handle: left[0] });
          current = left[0];
        }
      };
      return page;
    },
    async close() {
      await request(base, 'DELETE', session, null, 10000).catch(() => {});
      await stop();
    },
  };
}

// The page interface over a window of a WebDriver session.
class WebDriverPage {
  constructor(call) {
    this.call = call;
    this.errors = [];
    this.keyboard = {
      down: (key) => this.actions([{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: KEYS[key] || key }] }]),
      up: (key) => this.actions([{ type: 'key', id: 'keys', actions: [{ type: 'keyUp', value: KEYS[key] || key }] }]),
      press: async (key, { delay = 0 } = {}) => {
        await this.keyboard.down(key);
        if (delay) await sleep(delay);
        await this.keyboard.up(key);
      },
    };
    // A W3C touch pointer: WebKitGTK delivers it to the page as the primary mouse button.
    this.touchscreen = {
      touchStart: (x, y) => this.actions([{
        type: 'pointer', id: 'finger', parameters: { pointerType: 'touch' },
        actions: [{ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' },
                  { type: 'pointerDown', button: 0 }],
      }]),
      touchEnd: () => this.actions([{
        type: 'pointer', id: 'finger', parameters: { pointerType: 'touch' }, actions: [{ type: 'pointerUp', button: 0 }],
      }]),
    };
  }

  actions(list) {
    return this.call('POST', '/actions', { actions: list });
  }

  async goto(url) {
    await this.call('POST', '/url', { url });
  }

  async reload() {
    await this.call('POST', '/refresh', {});
  }

  async title() {
    return this.call('GET', '/title');
  }

  // Runs `fn` (a function, or the source of one) in the page with `args`; a promise it
  // gives is waited for.
  async evaluate(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (${fn.toString()}).apply(null, args)).then(
        (v) => done({ ok: v === undefined ? null : v }),
        (e) => done({ error: String(e && e.stack || e) }));`;
    const r = await this.call('POST', '/execute/async', { script, args });
    if (r && 'error' in r) throw new Error(`in the page: ${r.error}`);
    return r ? r.ok : r;
  }

  $eval(selector, fn) {
    return this.evaluate(`(s) => (${fn.toString()})(document.querySelector(s))`, selector);
  }

  $(selector) {
    return this.evaluate((s) => !!document.querySelector(s), selector);
  }

  async waitForFunction(fn, { timeout = 30000 } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      if (await this.evaluate(fn)) return;
      if (Date.now() > deadline) throw new Error(`waitForFunction: not true within ${timeout} ms: ${fn}`);
      await sleep(20);
    }
  }

  // The viewport as a PNG (device pixels), as puppeteer's page.screenshot() gives it.
  async screenshot() {
    return Buffer.from(await this.call('GET', '/screenshot'), 'base64');
  }

  // The viewport's size in CSS pixels: the window resized until its inside has it
  // (the browser's own bars take the rest). The ratio stays the display's.
  async setViewport({ width, height }) {
    for (let i = 0; i < 3; ++i) {
      const inner = await this.evaluate(() => [innerWidth, innerHeight]);
      if (inner[0] === width && inner[1] === height) return;
      const rect = await this.call('GET', '/window/rect');
      await this.call('POST', '/window/rect', { width: rect.width + width - inner[0], height: rect.height + height - inner[1] });
      await sleep(100);
    }
    const inner = await this.evaluate(() => [innerWidth, innerHeight]);
    if (inner[0] !== width || inner[1] !== height) throw new Error(`WebKit: a ${width} x ${height} viewport gave ${inner}`);
  }

  async click(selector) {
    const el = await this.call('POST', '/element', { using: 'css selector', value: selector });
    await this.call('POST', `/element/${Object.values(el)[0]}/click`, {});
  }

  // The session's own window stays open: the page in it is left for a blank one.
  async close() {
    await this.call('POST', '/url', { url: 'about:blank' }).catch(() => {});
  }
}
