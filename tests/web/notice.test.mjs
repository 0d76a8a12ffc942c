// The notice under the screen never takes the frame out of view: after Esc or the close
// button, and while the page says that the best cannot be kept, the frame, the caption,
// the close button, the screen and the notice are all in the viewport and the page
// does not scroll. Phones and tablets in Chromium's device emulation (the only engine
// that emulates them); desktop windows in all three engines.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { KnownDevices } from 'puppeteer-core';

import { inEachEngine } from './engines.mjs';
import * as h from './harness.mjs';

let server;
h.pageFixture((fx) => ({ server } = fx));

const turned = (name) => {
  const d = KnownDevices[name];
  return { ...d, viewport: { ...d.viewport, isLandscape: true, width: d.viewport.height, height: d.viewport.width } };
};
const desktop = (width, height, deviceScaleFactor = 1) => ({ viewport: { width, height, deviceScaleFactor } });

// [what, device or viewport, how the game is ended]
const CHROMIUM_CASES = [
  ['an iPad Mini sideways', turned('iPad Mini'), 'close'],
  ['an iPad Mini upright', KnownDevices['iPad Mini'], 'close'],
  ['a Pixel 5 upright', KnownDevices['Pixel 5'], 'close'],
  ['a Pixel 5 sideways', turned('Pixel 5'), 'close'],
  ['an iPhone 13 sideways', turned('iPhone 13'), 'Esc'],
  ['a 1280 x 800 window', desktop(1280, 800), 'Esc'],
  ['a 1366 x 768 window', desktop(1366, 768), 'close'],
  ['a 1280 x 720 window at 1.5', desktop(1280, 720, 1.5), 'Esc'],
];
const DESKTOP_CASES = [
  ['a 1280 x 800 window', desktop(1280, 800), 'Esc'],
  ['a 1366 x 768 window', desktop(1366, 768), 'close'],
];

async function inView(page, what, text) {
  let last;
  const ok = await h.waitUntil(async () => {
    last = await h.framePlacement(page);
    return last.text !== null && text.test(last.text) && last.faults.length === 0;
  }, 5000, 50);
  assert.ok(ok, `${what}: notice ${JSON.stringify(last.text)}; ${last.faults.join('; ')}`);
}

async function endGame(page, how) {
  if (how === 'Esc') await page.keyboard.press('Escape', { delay: 80 });
  else await page.click('#close');
}

inEachEngine((engine, browser) => {
  const open = async (device) => {
    const page = await browser().newPage();
    if (device.userAgent) await page.emulate(device);
    else await page.setViewport(device.viewport);
    return page;
  };

  for (const [what, device, how] of engine === 'chromium' ? CHROMIUM_CASES : DESKTOP_CASES) {
    test(`${what}: after ${how === 'Esc' ? 'Esc' : 'the close button'} the frame and the end notice are in view`, async () => {
      const page = await open(device);
      await page.goto(server.url);
      await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 15000 });
      assert.deepEqual((await h.framePlacement(page)).faults, [], `${what}: while the game runs`);
      await endGame(page, how);
      await inView(page, what, /^Pelocades has ended\.$/);
      await page.close();
    });
  }

  if (engine === 'chromium') {
    for (const [what, device] of [['a Pixel 5 sideways', turned('Pixel 5')], ['a 1280 x 800 window', desktop(1280, 800)]]) {
      test(`${what}: the notice that the best cannot be kept, then the end notice, in view`, async () => {
        const page = await open(device);
        await page.evaluateOnNewDocument(() => { IDBFactory.prototype.open = function() {
          throw new DOMException('The operation is insecure.', 'SecurityError'); }; });
        await page.goto(server.url);
        await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 15000 });
        await inView(page, what, /best score cannot be kept in this browser/);
        await endGame(page, 'close');
        await inView(page, what, /^Pelocades has ended\.$/);
        await page.close();
      });
    }
  }
});
