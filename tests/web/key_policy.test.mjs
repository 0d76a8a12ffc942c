// The key policy's cases (tests/e2e/key_policy.json, whose top says how to read them)
// played on the key probe's page (tests/e2e/key_probe.cpp) in each engine with its
// driver's own key events: puppeteer's keyboard in Chromium (CDP) and Firefox ESR
// (WebDriver BiDi), W3C actions in WebKitGTK. The probe's standard output is read from
// Module.probeLines; its boxes for the codes two keys share from the canvas. The same
// cases run on X11, Wayland and Win32 through tests/e2e/key_policy.py. Every wait is
// bounded and polls for what the probe writes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { ENGINES, launch } from './engines.mjs';
import * as h from './harness.mjs';

const TABLE = JSON.parse(readFileSync(new URL('../e2e/key_policy.json', import.meta.url), 'utf8'));
const probeDir = process.env.PELOCADES_WEB_KEY_PROBE;
// How long the probe may take to show what a key did: a bound for a loaded machine.
const WITHIN = 10000;

// The table's keys (DOM codes) as W3C WebDriver key values, for Firefox's and WebKit's
// drivers; Chromium's keyboard takes the codes themselves.
const W3C = {
  Escape: '\uE00C', KeyQ: 'q', KeyE: 'e', Enter: '\uE007', ControlLeft: '\uE009', KeyA: 'a',
  ShiftLeft: '\uE008', KeyC: 'c', ShiftRight: '\uE050', AltLeft: '\uE00A', Space: '\uE00D',
  F4: '\uE034', Pause: '\uE00B', Numpad8: '\uE022', NumpadEnter: '\uE006', ControlRight: '\uE051',
  AltRight: '\uE052', ArrowUp: '\uE013', MetaLeft: '\uE03D',
};

// What Chromium on Linux delivers for the keys of the table's German cases: the right
// Alt as AltGraph, and a letter held with it as its AltGr character. Sent through CDP,
// as puppeteer's keyboard knows only the US layout.
const GERMAN = {
  AltRight: { key: 'AltGraph', windowsVirtualKeyCode: 225, location: 2 },
  KeyQ: { key: 'q', altGr: '@', windowsVirtualKeyCode: 81 },
};

// ---- Reading the table ------------------------------------------------------------------

const note = (c, engine) => (c.systems || {})[engine] || {};

function expected(step, engine) {
  const want = { ...step, ...(step[engine] || {}) };
  return [[...want.held].sort(), want.entries, want.repeating];
}

// The entries are `wanted`, with any number of `repeating` between or after them.
function entriesMatch(actual, wanted, repeating) {
  let i = 0;
  for (const a of actual) {
    if (i < wanted.length && a === wanted[i]) ++i;
    else if (repeating === undefined || a !== repeating) return false;
  }
  return i === wanted.length;
}

// ---- The page and its driver ------------------------------------------------------------

class Driver {
  constructor(engine, browser, page) {
    this.engine = engine;
    this.browser = browser;
    this.page = page;
    this.layout = 'us';
    this.altGr = false;
    this.other = null;  // the page (or window) that takes the keyboard for "away"
  }

  async cdp() {
    if (!this.session) this.session = await this.page.createCDPSession();
    return this.session;
  }

  async key(code, down) {
    if (this.engine === 'chromium' && this.layout === 'de' && GERMAN[code]) return this.germanKey(code, down);
    if (this.engine === 'chromium') return down ? this.page.keyboard.down(code) : this.page.keyboard.up(code);
    assert.ok(W3C[code], `no WebDriver key value for ${code}`);
    return down ? this.page.keyboard.down(W3C[code]) : this.page.keyboard.up(W3C[code]);
  }

  async germanKey(code, down) {
    const k = GERMAN[code];
    if (code === 'AltRight') this.altGr = down;
    const key = this.altGr && k.altGr ? k.altGr : k.key;
    const text = down && key.length === 1 ? key : undefined;
    await (await this.cdp()).send('Input.dispatchKeyEvent', {
      type: down ? (text ? 'keyDown' : 'rawKeyDown') : 'keyUp', code, key, text, unmodifiedText: text,
      windowsVirtualKeyCode: k.windowsVirtualKeyCode, location: k.location || 0,
    });
  }

  // An auto-repeat reaches the page as another key-down of the key held.
  async repeat(code, count) {
    for (let i = 0; i < count; ++i) await this.key(code, true);
  }

  async away() {
    if (this.engine === 'webkit') {
      if (!this.other) this.other = (await this.page.call('POST', '/window/new', { type: 'tab' })).handle;
      this.mine = this.mine || await this.page.call('GET', '/window');
      await this.page.call('POST', '/window', { handle: this.other });
      return;
    }
    // Another tab takes the keyboard and hides the probe's. (Puppeteer's keys still go
    // to the probe's page, as CDP and BiDi address a page, not the keyboard's owner; the
    // table reads nothing held before any is sent.)
    if (!this.other) this.other = await this.browser.newPage();
    await this.other.bringToFront();
  }

  async back() {
    if (this.engine === 'webkit') await this.page.call('POST', '/window', { handle: this.mine });
    else await this.page.bringToFront();
  }

  // The lines the probe wrote since the last call; a failure once it has ended.
  async lines() {
    const { status, lines } = await this.page.evaluate(() => ({
      status: Module.pelocadesStatus, lines: Module.probeLines.splice(0) }));
    assert.ok(status === undefined || status === null, `the probe ended with status ${status}`);
    return lines;
  }
}

// Plays cases through a driver, as key_policy.py's Player does.
class Player {
  constructor(driver) {
    this.driver = driver;
    this.sentinel = { ...TABLE.sentinel, ...(TABLE.sentinel[driver.engine] || {}) };
    this.pending = [];  // lines read and not looked at yet
    this.entries = [];  // entries since the last check
    this.held = null;   // the table as the last keys line read
  }

  // Reads the probe's lines up to the first keys line of which until(held) is true;
  // gives that line's codes, or null when none came yet.
  async drain(until) {
    this.pending.push(...await this.driver.lines());
    while (this.pending.length) {
      const line = this.pending.shift();
      if (line.startsWith('entry ')) {
        this.entries.push(line.slice(6));
        continue;
      }
      if (line !== 'keys' && !line.startsWith('keys ')) continue;
      this.held = line.split(' ').slice(1).sort();
      if (until(this.held)) return this.held;
    }
    return null;
  }

  async take(until, what) {
    const found = await h.waitUntil(() => this.drain(until), WITHIN, 2);
    assert.ok(found, `${what}: the probe did not show it within ${WITHIN / 1000} s; the key table read ` +
                     `${JSON.stringify(this.held)}, entries since the last check ${JSON.stringify(this.entries)}`);
    return found;
  }

  // Presses and lets go of the sentinel key; gives the codes held with it and the
  // entries that came before it.
  async sync(what) {
    const { key, code } = this.sentinel;
    await this.driver.key(key, true);
    const shown = await this.take((held) => held.includes(code), `${what}: the sentinel key pressed`);
    const got = this.entries;
    this.entries = [];
    await this.driver.key(key, false);
    await this.take((held) => !held.includes(code), `${what}: the sentinel key let go`);
    return [shown.filter((c) => c !== code), got];
  }

  async check(step, what) {
    const [held, entries, repeating] = expected(step, this.driver.engine);
    const [shown, got] = await this.sync(what);
    if (shown.join() !== held.join() || !entriesMatch(got, entries, repeating)) {
      return `${what}: the key table reads ${JSON.stringify(shown)} held, the entries are ${JSON.stringify(got)}; ` +
             `the table says ${JSON.stringify(held)} and ${JSON.stringify(entries)}` +
             (repeating ? ` (and any number of ${repeating})` : '');
    }
    for (const [i, box] of TABLE.boxes.entries()) {
      const colour = (held.includes(box) ? h.YELLOW : h.BLUE).join();
      const at = [60 + 100 * i, 60];
      const shows = await h.waitUntil(async () => (await h.pixel(this.driver.page, at)).join() === colour, WITHIN, 10);
      assert.ok(shows, `${what}: the box of code ${box} does not show it ${held.includes(box) ? 'held' : 'let go'}`);
    }
    return null;
  }

  // Runs one case to its end; gives the checks that disagreed with the table.
  async play(c) {
    const down = new Set();
    const differences = [];
    let failed = true;
    let awayCheck;
    try {
      for (const [n, step] of c.steps.entries()) {
        const what = `step ${n + 1}`;
        if (!Array.isArray(step)) {
          const difference = await this.check(step.check, what);
          if (difference) differences.push(difference);
          continue;
        }
        const [kind, key] = step;
        if (kind === 'down' || kind === 'up') {
          await this.driver.key(key, kind === 'down');
          if (kind === 'down') down.add(key);
          else down.delete(key);
        } else if (kind === 'away') {
          await this.driver.away();
          awayCheck = `${what}: the keyboard given to another window`;
          // WebDriver runs scripts in the window that has the keyboard: the probe's lines
          // from meanwhile are read on the return.
          if (this.driver.engine !== 'webkit') await this.take((held) => held.length === 0, awayCheck);
        } else if (kind === 'back') {
          await this.driver.back();
          if (this.driver.engine === 'webkit') await this.take((held) => held.length === 0, awayCheck);
        } else if (kind === 'repeats') {
          const [, , count, entry] = step;
          await this.driver.repeat(key, count);
          const repeated = await h.waitUntil(async () => {
            await this.drain(() => false);
            assert.ok(this.entries.every((e) => e === entry),
                      `${what}: while ${key} was held the entries were ${this.entries}, not ${entry} alone`);
            return this.entries.length >= count;
          }, WITHIN, 10);
          assert.ok(repeated, `${what}: ${this.entries.length} repeats of ${key}, not ${count}`);
          this.entries = [];
        } else {
          throw new Error(`${what}: no such step ${JSON.stringify(step)}`);
        }
      }
      failed = false;
    } finally {
      // The next case starts with nothing held (quietly, when a failure is on its way).
      try {
        for (const key of down) await this.driver.key(key, false);
        const [shown] = await this.sync('its keys let go');
        assert.deepEqual(shown, [], 'still held after its keys were let go');
      } catch (e) {
        if (!failed) throw e;
      }
      this.entries = [];
    }
    return differences;
  }
}

// ---- The cases in each engine -------------------------------------------------------------

for (const engine of ENGINES) {
  describe(`the key policy in ${engine}`, { skip: probeDir ? false : 'PELOCADES_WEB_KEY_PROBE (the key probe page) is not set' }, () => {
    let browser, server, driver, player;

    before(async () => {
      server = await h.serve(false, probeDir);
      browser = await launch(engine);
      const page = await h.openGame(browser, server.url);
      if (page.focus) await page.focus('#screen').catch(() => {});
      driver = new Driver(engine, browser, page);
      player = new Player(driver);
      await player.take(() => true, "the probe's first key table");
    });

    after(async () => {
      if (browser) await browser.close();
      if (server) await server.close();
    });

    for (const c of TABLE.cases) {
      const n = note(c, engine);
      test(c.name, { skip: n.skip || false }, async (t) => {
        driver.layout = c.layout || 'us';
        const differences = await player.play(c);
        if (n.fault) {
          assert.ok(differences.length, `it now agrees with the table in ${engine}: the fault noted for it is gone, and the note should go too`);
          t.diagnostic(`KNOWN FAULT in ${engine}: ${n.fault}. Seen: ${differences.join('; ')}`);
        } else {
          assert.deepEqual(differences, [], `${c.name} in ${engine}`);
          if (n.because) t.diagnostic(n.because);
        }
      });
    }

    test('the close button gives the close entry, and the probe ends', async () => {
      await driver.page.click('#close');
      const ended = await h.waitUntil(async () => (await h.programStatus(driver.page)) !== undefined, WITHIN, 20);
      assert.ok(ended, 'the probe still runs after the close button');
      assert.equal(await h.programStatus(driver.page), 0);
      const lines = await driver.page.evaluate(() => Module.probeLines);
      assert.ok(lines.includes('entry ff58'), `no close entry: ${lines}`);
    });
  });
}
