// Browser tests of the page's storage (platform/web/storage.js) in the machine's
// headless Chromium: damaged entries in the page's IndexedDB are repaired or removed on
// load, two tabs of the page never replace each other's better best, and where storage
// is refused or cleared the page says that the best cannot be kept (and, once a store
// succeeds again, that it is kept again) and the game still ends with its notice. Run
// with the other browser tests (tools/check-web.sh).
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';

import * as h from './harness.mjs';

let reader, server;
const { renderer } = h.pageFixture((fx) => ({ reader, server } = fx));

const withBrowser = h.withBrowser;

const CANNOT_KEEP = /best score cannot be kept in this browser/;
const KEPT_AGAIN = /^Your best score is kept in this browser again\.$/;
const S_IFREG = 0o100000, S_IFDIR = 0o040000, S_IFCHR = 0o020000;

// Every entry of the page's database: key, mode, whether the timestamp is a date, and
// the contents as an array of bytes (null when they are no byte array).
function storedEntries(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const req = indexedDB.open('/pelocades');
    req.onerror = () => reject(req.error);
    req.onsuccess = () => {
      const db = req.result;
      const out = [];
      const cursor = db.transaction('FILE_DATA', 'readonly').objectStore('FILE_DATA').openCursor();
      cursor.onsuccess = () => {
        const c = cursor.result;
        if (!c) {
          db.close();
          resolve(out);
          return;
        }
        out.push({ key: c.key, mode: c.value.mode, dated: c.value.timestamp instanceof Date,
                   contents: c.value.contents instanceof Uint8Array ? Array.from(c.value.contents) : null });
        c.continue();
      };
      cursor.onerror = () => reject(cursor.error);
    };
  }));
}

const noticeText = (page) => page.evaluate(() => {
  const n = document.getElementById('notice');
  return n.hidden ? null : document.getElementById('notice-text').textContent;
});

async function expectEndNotice(page, what) {
  await page.keyboard.press('Escape', { delay: 80 });
  const text = await h.waitUntil(async () => {
    const t = await noticeText(page);
    return t === 'Pelocades has ended.' ? t : null;
  }, 5000);
  assert.equal(text, 'Pelocades has ended.', `${what}: no end notice within 5 s of Esc`);
}

async function reloadGame(page) {
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 15000 });
}

describe('the page\'s storage', () => {
  const valid = async (score, timestamp = 'date') =>
    ['/pelocades/score.dat', { mode: S_IFREG | 0o666, timestamp, contents: Array.from(await renderer.record(score)) }];
  const damage = [
    ['an entry marked as a device', async () => [await valid(4), ['/pelocades/tty', { mode: S_IFCHR | 0o666, timestamp: 'date' }]], 4],
    ['an extra entry under a missing folder', async () => [await valid(4),
      ['/pelocades/missing/old.dat', { mode: S_IFREG | 0o666, timestamp: 'date', contents: [1, 2, 3] }]], 4],
    ['a timestamp stored as a string', async () => [await valid(4, '2026-12-25T10:00:00.000Z')], 4],
    ['score.dat stored as a folder', async () => [['/pelocades/score.dat', { mode: S_IFDIR | 0o777, timestamp: 'date' }]], 0],
    ['an entry with no contents and one that is not an object', async () => [await valid(4),
      ['/pelocades/empty.dat', { mode: S_IFREG | 0o666, timestamp: 'date' }], ['/pelocades/other', { raw: 7 }]], 4],
  ];
  for (const [name, entries, best] of damage) {
    test(`${name}: repaired on load, the best is kept and stored again, and the game ends with its notice`, () =>
      withBrowser(async ({ browser }) => {
        const list = await entries();
        await h.storeEntries(browser, server.url, list);
        const page = await h.openGame(browser, server.url);
        assert.equal(await page.evaluate(() => Module.pelocadesStorage), 'indexeddb', 'storage given up');
        await h.expectScreen(page, await renderer.startup(best), `start-up screen with best ${best}`);
        await page.evaluate(() => Module.pelocadesStored());
        const repaired = await storedEntries(page);
        assert.deepEqual(repaired.map((e) => e.key), ['/pelocades/score.dat'], 'entries after the load');
        assert.equal(repaired[0].mode & 0o170000, S_IFREG);
        assert.ok(repaired[0].dated, 'the timestamp is not a date');
        assert.deepEqual(Buffer.from(repaired[0].contents), best ? await renderer.record(best) : Buffer.alloc(0));
        assert.equal(await noticeText(page), null, 'a notice while storage works');

        const score = await h.holdSpace(page, renderer, reader, best, 800);
        assert.ok(score > best, `the hold scored ${score}`);
        await page.evaluate(() => Module.pelocadesStored());
        assert.deepEqual(await h.storedScoreFile(page), await renderer.record(score), 'score.dat after the hold');
        await expectEndNotice(page, name);
        await reloadGame(page);
        await h.expectScreen(page, await renderer.startup(score), `start-up screen after a reload, best ${score}`);
        assert.deepEqual(page.errors, []);
      }));
  }

  test('where storage is refused the page says once that the best cannot be kept, and the game ends as ever', () =>
    withBrowser(async ({ browser }) => {
      const page = await h.openGame(browser, server.url, {
        before: (p) => p.evaluateOnNewDocument(() => { IDBFactory.prototype.open = function() {
          throw new DOMException('The operation is insecure.', 'SecurityError'); }; }),
      });
      assert.equal(await page.evaluate(() => Module.pelocadesStorage), 'memory');
      assert.match(await noticeText(page) || '', CANNOT_KEEP);
      const score = await h.holdSpace(page, renderer, reader, 0, 600);
      await h.expectScreen(page, await h.afterHold(renderer, 0, score), 'after the hold');
      assert.match(await noticeText(page) || '', CANNOT_KEEP);
      await expectEndNotice(page, 'storage refused');
      assert.deepEqual(page.errors, []);
    }));

  test('storage cleared while the game runs: the page says so, the next save stores again and says that, the end notice comes', () =>
    withBrowser(async ({ browser }) => {
      const page = await h.openGame(browser, server.url);
      await h.expectScreen(page, await renderer.startup(0), 'start-up screen');
      assert.equal(await page.evaluate(() => Module.pelocadesStorage), 'indexeddb');
      const cdp = await page.createCDPSession();
      await cdp.send('Storage.clearDataForOrigin', { origin: new URL(server.url).origin, storageTypes: 'indexeddb' });
      const said = await h.waitUntil(async () => CANNOT_KEEP.test(await noticeText(page) || ''), 5000);
      assert.ok(said, `no notice after the storage was cleared: ${await noticeText(page)}`);
      assert.equal(await page.evaluate(() => Module.pelocadesStorage), 'memory');
      const first = await h.holdSpace(page, renderer, reader, 0, 600);
      await h.expectScreen(page, await h.afterHold(renderer, 0, first), 'after the hold');
      await page.evaluate(() => Module.pelocadesStored());
      const again = await h.waitUntil(async () => KEPT_AGAIN.test(await noticeText(page) || ''), 5000);
      assert.ok(again, `after the save: ${await noticeText(page)}`);
      assert.equal(await page.evaluate(() => Module.pelocadesStorage), 'indexeddb');
      assert.deepEqual(await h.storedScoreFile(page), await renderer.record(first), 'score.dat after the save');
      await reloadGame(page);
      await h.expectScreen(page, await renderer.startup(first), `after a reload, best ${first}`);
      await expectEndNotice(page, 'storage cleared');
    }));

  test('two tabs: a save in one never replaces the better best that the other stored, and shows it', () =>
    withBrowser(async ({ browser }) => {
      const b = await h.openGame(browser, server.url);  // loads no best
      const a = await h.openGame(browser, server.url);
      await a.bringToFront();
      await h.expectScreen(a, await renderer.startup(0), 'tab A start-up screen');
      const high = await h.holdSpace(a, renderer, reader, 0, 1500);
      await a.evaluate(() => Module.pelocadesStored());
      assert.deepEqual(await h.storedScoreFile(a), await renderer.record(high), 'tab A stored its best');

      await b.bringToFront();
      await h.expectScreen(b, await renderer.startup(0), 'tab B start-up screen, loaded before A saved');
      const low = await h.holdSpace(b, renderer, reader, 0, 500);
      assert.ok(low < high, `tab B scored ${low}, not below ${high}`);
      await b.evaluate(() => Module.pelocadesStored());
      assert.deepEqual(await h.storedScoreFile(b), await renderer.record(high), 'tab B replaced the better best');
      const shown = await h.waitUntil(async () => reader.read(await h.grab(b), h.BEST_READOUT) === high, 2000);
      assert.ok(shown, `tab B shows ${reader.read(await h.grab(b), h.BEST_READOUT)} under HIGH, not the stored ${high}`);
      await reloadGame(b);
      await h.expectScreen(b, await renderer.startup(high), `tab B after a reload, best ${high}`);
      assert.deepEqual([...a.errors, ...b.errors], []);
    }));
});
