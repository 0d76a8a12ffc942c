// The page in each of the three engines (engines.mjs): start-up, a hold by the Space
// key and one by touch, each release, the best after a reload, Esc and the close
// button, every picture compared pixel for pixel with the headless backend's.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { ENGINES, launch } from './engines.mjs';
import * as h from './harness.mjs';

let reader, server;
const { renderer } = h.pageFixture((fx) => ({ reader, server } = fx));

const frames = (page) => page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0 &&
                                                   Module.pelocadesStatus === undefined, { timeout: 20000 });

async function expectEnded(page, what) {
  const ended = await h.waitUntil(async () => (await h.programStatus(page)) !== undefined, 5000, 20);
  assert.ok(ended, `${what}: the program still runs after 5 s`);
  assert.equal(await h.programStatus(page), 0, `${what}: exit status`);
  const text = await h.waitUntil(() => page.evaluate(() => {
    const n = document.getElementById('notice');
    return n.hidden ? null : document.getElementById('notice-text').textContent;
  }), 5000, 20);
  assert.equal(text, 'Pelocades has ended.', `${what}: the page's notice`);
}

for (const engine of ENGINES) {
  describe(`in ${engine}`, () => {
    let browser, page, best = 0;

    before(async () => {
      browser = await launch(engine);
      page = await h.openGame(browser, server.url);
    });

    after(async () => {
      if (browser) await browser.close();
    });

    test('start-up: the caption and the start-up screen', async () => {
      const expected = await renderer.startup(0);
      await h.expectScreen(page, expected, `${engine}: start-up screen`);
      await h.expectStill(page, expected, `${engine}: start-up screen`, 5);
      assert.equal(await page.title(), 'Pelocades');
    });

    test('a hold by the Space key, its release, and the best after a reload', async () => {
      const score = await h.holdSpace(page, renderer, reader, best, 700);
      assert.ok(score > best, `a hold of 0.7 s scored ${score}`);
      await h.expectScreen(page, await h.afterHold(renderer, best, score), `${engine}: after the key hold`);
      best = score;
      await page.evaluate(() => Module.pelocadesStored());
      await page.reload();
      await frames(page);
      await h.expectScreen(page, await renderer.startup(best), `${engine}: after a reload, best ${best}`);
    });

    test('a hold by touch and its release', async () => {
      const score = await h.holdSpace(page, renderer, reader, best, 1500, h.BY_TOUCH);
      assert.ok(score > best, `a touch of 1.5 s scored ${score}, not above ${best}`);
      const expected = await h.afterHold(renderer, best, score);
      await h.expectScreen(page, expected, `${engine}: after the touch`);
      await h.expectStill(page, expected, `${engine}: after the touch`, 5);
      best = score;
      // The screen was kept on during the hold and let go after, or the lock was refused.
      const wake = await page.evaluate(() => Module.pelocadesWakeLock);
      assert.ok(['released', 'refused', 'unsupported'].includes(wake), `wake lock after the hold: ${wake}`);
    });

    test('Esc ends the program; after a reload the close button does', async () => {
      await page.keyboard.press('Escape', { delay: 80 });
      await expectEnded(page, `${engine}: Esc`);
      await page.evaluate(() => Module.pelocadesStored());
      await page.reload();
      await frames(page);
      await h.expectScreen(page, await renderer.startup(best), `${engine}: after Esc and a reload`);
      await page.click('#close');
      await expectEnded(page, `${engine}: the close button`);
      await h.expectScreen(page, await renderer.startup(best), `${engine}: the last picture stays`);
    });
  });
}
