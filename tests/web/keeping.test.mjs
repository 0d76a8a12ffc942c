// What the page keeps when its database is busy or full, and when the page goes right
// after a hold, in each engine:
// - the database held busy at load by another page's long transaction: the game starts
//   from memory after 3 s and says so; a hold saved meanwhile waits its turn; once the
//   database is free the load and that save complete, the page says that the best is
//   kept again, and a later, better hold is there after a reload;
// - the page reloaded in the same moment as the release of a hold that beats the best
//   (before the game has looked at Space again), or its tab closed right after, keeps
//   that best;
// - a database whose writes fail (as on a full disk): the save is refused, the page says
//   so, and once it writes again the focus coming back stores it.
// WebKit's page that holds the database busy is a second window of the session.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';

import { inEachEngine } from './engines.mjs';
import * as h from './harness.mjs';

let reader, server;
const { renderer } = h.pageFixture((fx) => ({ reader, server } = fx));

const CANNOT_KEEP = /best score cannot be kept in this browser/;
const KEPT_AGAIN = /Your best score is kept in this browser again\./;

const noticeText = (page) => page.evaluate(() => {
  const n = document.getElementById('notice');
  return n.hidden ? '' : document.getElementById('notice-text').textContent;
});
const storage = (page) => page.evaluate(() => Module.pelocadesStorage);
const frames = (page) => page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 20000 });

// On a page of the game's origin that is not the game (the server's not-found page):
// puts `record` as score.dat, then holds the database in a read-write transaction, kept
// open by a chain of reads, until a message on the channel "pelocades-test" ends it.
function holdDatabase(page, record) {
  return page.evaluate((bytes) => new Promise((held, fail) => {
    const req = indexedDB.open('/pelocades');
    req.onupgradeneeded = () => req.result.createObjectStore('FILE_DATA').createIndex('timestamp', 'timestamp', { unique: false });
    req.onerror = () => fail(String(req.error));
    req.onsuccess = () => {
      const db = req.result;
      const put = db.transaction('FILE_DATA', 'readwrite');
      put.objectStore('FILE_DATA').put({ mode: 0o100666, timestamp: new Date(), contents: new Uint8Array(bytes) },
                                       '/pelocades/score.dat');
      put.oncomplete = () => {
        const files = db.transaction('FILE_DATA', 'readwrite').objectStore('FILE_DATA');
        let free = false;
        const channel = new BroadcastChannel('pelocades-test');
        channel.onmessage = () => { free = true; };
        const spin = () => {
          if (free) {
            channel.close();
            db.close();
            return;
          }
          files.get('/pelocades/spin').onsuccess = spin;
        };
        spin();
        held();
      };
    };
  }), Array.from(record));
}

const freeDatabase = (page) => page.evaluate(() => new BroadcastChannel('pelocades-test').postMessage('free'));

inEachEngine((engine, browser) => {
  let page;
  before(async () => {
    page = await browser().newPage();
  });

  test('the database busy at load: from memory, said; once free the saves are kept, said, and after a reload', async () => {
    const holder = await browser().newPage();
    await holder.goto(new URL('no-such-page', server.url).href);
    await holdDatabase(holder, await renderer.record(4));
    let first;
    try {
      if (page.bringToFront) await page.bringToFront();  // the game's page in front, with the focus
      await page.goto(server.url);
      await frames(page);
      assert.equal(await storage(page), 'memory', 'storage with the database busy');
      assert.match(await noticeText(page), CANNOT_KEEP);
      // The stored best of 4 cannot be read: the game starts with none.
      await h.expectScreen(page, await renderer.startup(0), 'start-up screen, the database busy');
      first = await h.holdSpace(page, renderer, reader, 0, 800);
      await h.expectScreen(page, await h.afterHold(renderer, 0, first), 'after a hold, the database busy');
      assert.equal(await storage(page), 'memory', 'storage after a save with the database busy');
    } finally {
      await freeDatabase(page);
      await holder.close();
    }
    const back = await h.waitUntil(async () => (await storage(page)) === 'indexeddb' && KEPT_AGAIN.test(await noticeText(page)), 10000, 50);
    assert.ok(back, `after the database was freed: ${await storage(page)}, ${JSON.stringify(await noticeText(page))}`);
    await page.evaluate(() => Module.pelocadesStored());
    const last = await h.holdSpace(page, renderer, reader, first, 1600);
    assert.ok(last > first, `the later hold scored ${last}, not above ${first}`);
    await page.evaluate(() => Module.pelocadesStored());
    await page.reload();
    await frames(page);
    await h.expectScreen(page, await renderer.startup(last), `after a reload, best ${last}`);
    assert.equal(await storage(page), 'indexeddb');
  });

  // Two ways to leave right after the release: the release's own key-up event reloads
  // the page (the game has not looked at Space since, and gets no turn of its own
  // before the page goes), or the tab is closed as soon as the key-up is delivered.
  for (const how of ['reloaded by the key-up of the release', 'closed right after the release']) {
    test(`the page ${how} of a hold that beats the best: the best is kept`, async () => {
      const game = how.startsWith('closed') ? await browser().newPage() : page;
      await game.goto(server.url);
      await frames(game);
      const stored = reader.read(await h.grab(game), h.BEST_READOUT);
      if (game === page) {
        await page.evaluate(() => {
          window.before = true;
          window.addEventListener('keyup', (e) => { if (e.key === ' ' || e.code === 'Space') location.reload(); });
        });
      }
      await game.keyboard.down(' ');
      const shown = await h.waitUntil(async () => (reader.read(await h.grab(game)) || 0) > stored + 3, 10000, 20);
      assert.ok(shown, 'the readout did not count past the best');
      const seen = reader.read(await h.grab(game));
      await game.keyboard.up(' ');
      if (game === page) {
        await page.waitForFunction(() => !window.before && window.Module && Module.pelocadesFrames > 0, { timeout: 20000 });
      } else {
        await game.close();
        await page.goto(server.url);
        await frames(page);
      }
      const after = await h.waitUntil(async () => reader.read(await h.grab(page), h.BEST_READOUT), 5000, 20);
      assert.ok(after >= seen, `afterwards the best is ${after}; the hold showed ${seen} before its release`);
      await h.expectScreen(page, await renderer.startup(after), `start-up screen with best ${after}`);
    });
  }

  test('a database that fails its writes: the save is refused and said; once it writes again the focus stores it, said', async () => {
    await page.goto(server.url);
    await frames(page);
    const before = reader.read(await h.grab(page), h.BEST_READOUT);
    // Every write aborts its transaction, as a full disk makes the browser do (no
    // engine here can be given a full disk, nor Chromium a small enough quota).
    await page.evaluate(() => {
      const put = IDBObjectStore.prototype.put;
      window.failingWrites = true;
      IDBObjectStore.prototype.put = function(...args) {
        const request = put.apply(this, args);
        if (window.failingWrites) this.transaction.abort();
        return request;
      };
    });
    await page.keyboard.down(' ');
    await h.waitUntil(async () => (reader.read(await h.grab(page)) || 0) > before + 3, 10000, 20);
    await page.keyboard.up(' ');
    const refused = await h.waitUntil(async () => CANNOT_KEEP.test(await noticeText(page)), 5000, 50);
    assert.ok(refused, `the writes failing: ${await storage(page)}, ${JSON.stringify(await noticeText(page))}`);
    assert.equal(await storage(page), 'memory');
    const score = reader.read(await h.grab(page), h.BEST_READOUT);
    assert.ok(score > before, `the best shown is ${score}`);
    await page.evaluate(() => { window.failingWrites = false; });
    // The focus goes and comes back: another page in front and closed (WebKit: its
    // windows under Xvfb have no window manager to move the focus, so the event).
    if (page.bringToFront) {
      const other = await browser().newPage();
      await other.bringToFront();
      await other.close();
      await page.bringToFront();
    } else {
      await page.evaluate(() => { window.dispatchEvent(new Event('blur')); window.dispatchEvent(new Event('focus')); });
    }
    const back = await h.waitUntil(async () => KEPT_AGAIN.test(await noticeText(page)), 5000, 50);
    assert.ok(back, `after the focus came back: ${await storage(page)}, ${JSON.stringify(await noticeText(page))}`);
    assert.equal(await storage(page), 'indexeddb');
    await page.reload();
    await frames(page);
    await h.expectScreen(page, await renderer.startup(score), `after a reload, best ${score}`);
  });
});
