// Browser tests of the page in dist/web/: the machine's headless Chromium plays it from
// a local server, with and without the cross-origin isolation headers, with real key
// and mouse events; the canvas is read back with getImageData and compared pixel for
// pixel with what pelocades_render draws on the headless backend. Every wait is
// bounded. Run: node --test tests/web/ (after building dist/web and a native build).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import * as h from './harness.mjs';

const renderer = new h.Renderer();
let reader;
const servers = {};

before(async () => {
  reader = await h.ReadoutReader.create(renderer);
  servers.plain = await h.serve(false);
  servers.isolated = await h.serve(true);
});

after(async () => {
  renderer.close();
  for (const s of Object.values(servers)) await s.close();
});

// A fresh browser profile for each case, closed whatever happens.
const withBrowser = h.withBrowser;

const noticeText = (page) => page.evaluate(() => {
  const n = document.getElementById('notice');
  return n.hidden ? null : document.getElementById('notice-text').textContent;
});

async function expectEnded(page, what) {
  const ended = await h.waitUntil(async () => (await h.programStatus(page)) !== undefined, 3000);
  assert.ok(ended, `${what}: the program still runs after 3 s`);
  assert.equal(await h.programStatus(page), 0, `${what}: exit status`);
  const text = await h.waitUntil(() => noticeText(page), 3000);
  assert.equal(text, 'Pelocades has ended.', `${what}: the page's notice`);
  assert.ok(await page.$eval('#again', (b) => !b.hidden), `${what}: no button to start again`);
}

describe('the page', () => {
  test('start-up: the frame, the caption, a 640 x 480 canvas and the start-up screen', () =>
    withBrowser(async ({ browser }) => {
      const page = await h.openGame(browser, servers.plain.url);
      const expected = await renderer.startup(0);
      await h.expectScreen(page, expected, 'start-up screen');
      await h.expectStill(page, expected, 'start-up screen');
      assert.equal(await page.title(), 'Pelocades');
      assert.equal(await page.$eval('#caption', (e) => e.textContent), 'Pelocades');
      const box = await page.$eval('#screen', (c) => {
        const r = c.getBoundingClientRect();
        return [c.width, c.height, r.bottom <= innerHeight && r.right <= innerWidth, getComputedStyle(c).imageRendering];
      });
      assert.deepEqual(box, [640, 480, true, 'pixelated']);
      // The first start leaves an empty score.dat in the stored folder.
      assert.equal(await page.evaluate(() => Module.pelocadesStorage), 'indexeddb');
      await page.evaluate(() => Module.pelocadesStored());
      const stored = await h.waitUntil(() => h.storedScoreFile(page), 3000, 50);
      assert.deepEqual(stored, Buffer.alloc(0), 'score.dat after the first start');
      assert.deepEqual(page.errors, []);
    }));

  for (const isolation of [false, true]) {
    test(`a hold beats the stored best, is stored, and shows after a reload and a browser restart (${
      isolation ? 'with' : 'without'} the isolation headers)`, async () => {
      const url = (isolation ? servers.isolated : servers.plain).url;
      const best = 4;
      const first = await h.launchBrowser();
      let score;
      try {
        await h.storeScoreFile(first.browser, url, await renderer.record(best));
        const page = await h.openGame(first.browser, url);
        assert.equal(await page.evaluate(() => crossOriginIsolated), isolation);
        await h.expectScreen(page, await renderer.startup(best), `start-up screen with best ${best}`);
        score = await h.holdSpace(page, renderer, reader, best, 1200);
        assert.ok(score > best, `a hold of 1.2 s scored ${score}`);
        const afterHold = await h.afterHold(renderer, best, score);
        await h.expectScreen(page, afterHold, 'after the hold');
        await h.expectStill(page, afterHold, 'after the hold', 5);
        await page.evaluate(() => Module.pelocadesStored());
        assert.deepEqual(await h.storedScoreFile(page), await renderer.record(score), 'score.dat after the hold');

        await page.reload({ waitUntil: 'load' });
        await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 15000 });
        await h.expectScreen(page, await renderer.startup(score), `start-up screen after a reload, best ${score}`);
        assert.deepEqual(page.errors, []);
      } catch (e) {
        await first.close();
        throw e;
      }
      await first.close(true);  // the profile stays for the restart
      await withBrowser(async ({ browser }) => {
        const page = await h.openGame(browser, url);
        await h.expectScreen(page, await renderer.startup(score), `start-up screen after a restart, best ${score}`);
      }, first.profile);
    });
  }

  test('from a plain static server (Python\'s http.server) the page plays as from ours', async () => {
    const server = await h.servePython();
    try {
      await withBrowser(async ({ browser }) => {
        const page = await h.openGame(browser, server.url);
        assert.equal(await page.evaluate(() => crossOriginIsolated), false);
        await h.expectScreen(page, await renderer.startup(0), 'start-up screen');
        const score = await h.holdSpace(page, renderer, reader, 0, 600);
        await h.expectScreen(page, await h.afterHold(renderer, 0, score), 'after the hold');
        assert.deepEqual(page.errors, []);
      });
    } finally {
      await server.close();
    }
  });

  for (const [how, target, init] of [
    ['with a code, on the canvas', 'screen', { code: 'Space', key: ' ' }],
    ['with only a legacy keyCode, on the document', null, { keyCode: 32 }],
  ]) {
    test(`a key event made by a script (${how}) holds Space too`, () =>
      withBrowser(async ({ browser }) => {
        const page = await h.openGame(browser, servers.plain.url);
        await h.expectScreen(page, await renderer.startup(0), 'start-up screen');
        const send = (type) => page.evaluate((t, id, i) => {
          const target = id ? document.getElementById(id) : document;
          target.dispatchEvent(new KeyboardEvent(t, { ...i, bubbles: true, cancelable: true }));
        }, type, target, init);
        await send('keydown');
        const pressed = await h.waitUntil(async () => (await h.pixel(page, h.PRESSED_PROBE)).join() === h.YELLOW.join(), 2000, 5);
        assert.ok(pressed, 'the key is not shown pressed');
        await h.sleep(400);
        await send('keyup');
        const raised = await h.waitUntil(async () => (await h.pixel(page, h.RAISED_PROBE)).join() === h.YELLOW.join(), 2000, 5);
        assert.ok(raised, 'the key is not shown raised after the key-up');
        const score = reader.read(await h.grab(page));
        assert.ok(score >= 3, `a hold of 0.4 s scored ${score}`);
        await h.expectScreen(page, await h.afterHold(renderer, 0, score), 'after the hold');
      }));
  }

  test('Esc ends the program (also held, on its release); the page says so, and Enter on its button starts again', () =>
    withBrowser(async ({ browser }) => {
      const page = await h.openGame(browser, servers.plain.url);
      const startup = await renderer.startup(0);
      await h.expectScreen(page, startup, 'start-up screen');
      await page.keyboard.down('Escape');
      await h.sleep(500);
      assert.equal(await h.programStatus(page), undefined, 'the program ended while Esc was held');
      await page.keyboard.up('Escape');
      await expectEnded(page, 'Esc');
      // The last picture stays on the canvas, and keys no longer reach the game.
      await h.expectScreen(page, startup, 'the canvas after the end');
      // The notice's button has the focus, and keys are the page's again.
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0 &&
                                       Module.pelocadesStatus === undefined, { timeout: 15000 });
      await h.expectScreen(page, startup, 'start-up screen after starting again');
      await page.keyboard.press('Escape', { delay: 80 });
      await expectEnded(page, 'Esc after starting again');
    }));

  test('the close button gives the close entry, and the game ends', () =>
    withBrowser(async ({ browser }) => {
      const page = await h.openGame(browser, servers.plain.url);
      await h.expectScreen(page, await renderer.startup(0), 'start-up screen');
      assert.equal(await page.$eval('#close', (b) => b.getAttribute('aria-label')), 'Close Pelocades');
      await page.click('#close');
      await expectEnded(page, 'close button');
      assert.ok(await page.$('#screen'), 'the canvas went away');
    }));

  test('losing the focus releases a held Space: the hold ends and is stored', () =>
    withBrowser(async ({ browser }) => {
      const page = await h.openGame(browser, servers.plain.url);
      await h.expectScreen(page, await renderer.startup(0), 'start-up screen');
      await page.keyboard.down('Space');
      const pressed = await h.waitUntil(async () => (await h.pixel(page, h.PRESSED_PROBE)).join() === h.YELLOW.join(), 2000, 2);
      assert.ok(pressed, 'Space held: the key is not shown pressed');
      await h.sleep(400);
      const other = await browser.newPage();  // takes the focus and hides the game's tab
      await other.bringToFront();
      await h.sleep(200);
      await page.bringToFront();
      // Space is still down as far as the browser knows; the game saw it released.
      const raised = await h.waitUntil(async () => (await h.pixel(page, h.RAISED_PROBE)).join() === h.YELLOW.join(), 3000, 5);
      assert.ok(raised, 'the key is not shown raised after the focus went away');
      const score = reader.read(await h.grab(page));
      assert.ok(score > 0, `the hold scored ${score}`);
      await h.expectScreen(page, await h.afterHold(renderer, 0, score), 'after the focus loss');
      await h.sleep(300);
      await h.expectScreen(page, await h.afterHold(renderer, 0, score), 'still after the focus loss', 1000);
      await page.evaluate(() => Module.pelocadesStored());
      assert.deepEqual(await h.storedScoreFile(page), await renderer.record(score));
      await page.keyboard.up('Space');
    }));

  test('a damaged stored record reads as no best score, and the next save keeps what follows it', () =>
    withBrowser(async ({ browser }) => {
      const url = servers.plain.url;
      const good = await renderer.record(4321);
      const damaged = Buffer.concat([good.subarray(0, 4), Buffer.alloc(4), Buffer.from('tail')]);
      damaged.writeInt32LE(good.readInt32LE(4) + 1, 4);
      await h.storeScoreFile(browser, url, damaged);
      const page = await h.openGame(browser, url);
      await h.expectScreen(page, await renderer.startup(0), 'start-up screen with a damaged record');
      await h.sleep(300);
      await page.evaluate(() => Module.pelocadesStored());
      assert.deepEqual(await h.storedScoreFile(page), damaged, 'the damaged record was rewritten before any hold');
      const score = await h.holdSpace(page, renderer, reader, 0, 600);
      await h.expectScreen(page, await h.afterHold(renderer, 0, score), 'after the hold');
      await page.evaluate(() => Module.pelocadesStored());
      assert.deepEqual(await h.storedScoreFile(page), Buffer.concat([await renderer.record(score), Buffer.from('tail')]));
    }));

  const refusals = [
    ['indexedDB itself throws', () => Object.defineProperty(window, 'indexedDB', {
      get() { throw new DOMException('The operation is insecure.', 'SecurityError'); } })],
    ['opening a database throws', () => { IDBFactory.prototype.open = function() {
      throw new DOMException('The operation is insecure.', 'SecurityError'); }; }],
    ['opening a database fails', () => { IDBFactory.prototype.open = function() {
      const req = {};
      setTimeout(() => req.onerror && req.onerror({ preventDefault() {} }), 0);
      return req; }; }],
  ];
  for (const [name, refuse] of refusals) {
    test(`where storage is refused (${name}) the game plays with its best kept in memory`, () =>
      withBrowser(async ({ browser }) => {
        const page = await h.openGame(browser, servers.plain.url,
                                      { before: (p) => p.evaluateOnNewDocument(refuse) });
        assert.equal(await page.evaluate(() => Module.pelocadesStorage), 'memory');
        await h.expectScreen(page, await renderer.startup(0), 'start-up screen');
        const score = await h.holdSpace(page, renderer, reader, 0, 600);
        const afterHold = await h.afterHold(renderer, 0, score);
        await h.expectScreen(page, afterHold, 'after the hold');
        assert.equal(reader.read(await h.grab(page), h.BEST_READOUT), score, 'the best in memory');
        // Nothing was stored: a reload starts with no best again.
        await page.reload({ waitUntil: 'load' });
        await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 15000 });
        await h.expectScreen(page, await renderer.startup(0), 'start-up screen after a reload');
        assert.deepEqual(page.errors, []);
        await page.keyboard.press('Escape', { delay: 80 });
        await expectEnded(page, 'Esc without storage');
      }));
  }

  test('the game keys do not act on the page; browser shortcuts are left alone', () =>
    withBrowser(async ({ browser }) => {
      const page = await h.openGame(browser, servers.plain.url);
      await page.evaluate(() => {
        window.seen = [];
        window.addEventListener('keydown', (e) => seen.push([e.code, e.defaultPrevented]));
      });
      const keys = [['Space', true], ['ArrowDown', true], ['PageDown', true], ['KeyA', true],
                    ['Backspace', true], ['F5', false], ['Tab', false]];
      for (const [key] of keys) await page.keyboard.press(key);
      await page.keyboard.down('Control');
      await page.keyboard.press('KeyL');
      await page.keyboard.up('Control');
      const seen = await page.evaluate(() => seen);
      const prevented = Object.fromEntries(seen.map(([c, p]) => [c, p]));
      for (const [key, want] of [...keys, ['KeyL', false]])
        assert.equal(prevented[key], want, `${key}: default ${want ? 'not ' : ''}prevented`);
      assert.equal(await page.evaluate(() => scrollY), 0);
    }));
});
