// What the page says besides the screen, in each engine: the touch hint in the caption
// bar only where the primary pointer is coarse; the landmarks and labels as a screen
// reader gets them; and after each hold, in a polite live region, the time held and the
// best as the screen shows them, with nothing said during a hold.
// How each engine's accessibility tree is read: Chromium's whole tree (CDP); in Firefox
// the roles and names through WebDriver BiDi's accessibility locator (puppeteer's aria
// queries), the live region's words from the element it finds; in WebKit each element's
// computed role and label (W3C WebDriver), the live region's words from the element.
// Pointers: Chromium emulates a phone's coarse one; the tests' Firefox has a coarse one,
// and a second one is started with a fine one; WebKit under Xvfb has a mouse.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';

import { KnownDevices } from 'puppeteer-core';

import { inEachEngine, launch } from './engines.mjs';
import * as h from './harness.mjs';

let reader, server;
const { renderer } = h.pageFixture((fx) => ({ reader, server } = fx));

const GAME_LABEL = 'The game: hold Space, or touch and hold the screen, as long as you can. Esc ends it.';

// The role and accessible name of the element with `id`, from the engine's tree.
async function accessible(engine, page, id) {
  if (engine === 'chromium') {
    const node = await page.accessibility.snapshot({ root: await page.$(`#${id}`), interestingOnly: false });
    return node && { role: node.role, name: node.name || '', node };
  }
  if (engine === 'webkit') {
    const el = await page.call('POST', '/element', { using: 'css selector', value: `#${id}` });
    const ref = Object.values(el)[0];
    return { role: await page.call('GET', `/element/${ref}/computedrole`),
             name: await page.call('GET', `/element/${ref}/computedlabel`) };
  }
  return null;  // Firefox: asked the other way round (accessibleIs)
}

// The element with `id` has `role` and the accessible name `name`.
async function accessibleIs(engine, page, id, role, name) {
  if (engine === 'firefox') {
    const found = await page.$$(name ? `aria/${name}[role="${role}"]` : `aria/[role="${role}"]`);
    const ids = await Promise.all(found.map((e) => e.evaluate((n) => n.id)));
    assert.ok(ids.includes(id), `no ${role} named ${JSON.stringify(name)} is #${id} (found: ${ids})`);
    return;
  }
  const a = await accessible(engine, page, id);
  assert.deepEqual([a.role, a.name], [role, name], `#${id}`);
}

// The live region's words, from the tree where the engine gives them.
async function resultWords(engine, page) {
  if (engine === 'chromium') {
    const { node } = await accessible(engine, page, 'result');
    assert.equal(node.role, 'status');
    assert.equal(node.live, 'polite');
    assert.equal(node.atomic, true);
    const texts = [];
    const walk = (n) => { if (n.role === 'StaticText') texts.push(n.name); (n.children || []).forEach(walk); };
    walk(node);
    return texts.join('');
  }
  await accessibleIs(engine, page, 'result', 'status', '');
  return page.evaluate(() => {
    const r = document.getElementById('result');
    return r.getAttribute('aria-live') === 'polite' ? r.textContent : `(aria-live ${r.getAttribute('aria-live')})`;
  });
}

const seconds = (v) => `${Math.floor(v / 10)}.${v % 10} s`;

inEachEngine((engine, browser) => {
  let page;
  before(async () => {
    page = await h.openGame(browser(), server.url);
  });

  test('the landmarks and labels: the frame, its caption, the close button, the game', async () => {
    await accessibleIs(engine, page, 'frame', 'main', 'Pelocades');
    await accessibleIs(engine, page, 'caption', 'heading', 'Pelocades');
    await accessibleIs(engine, page, 'close', 'button', 'Close Pelocades');
    await accessibleIs(engine, page, 'screen', 'application', GAME_LABEL);
    await page.click('#close');
    const ended = await h.waitUntil(() => page.evaluate(() => !document.getElementById('notice').hidden), 5000, 20);
    assert.ok(ended, 'no end notice');
    await accessibleIs(engine, page, 'notice', 'status', '');
    assert.equal(await page.evaluate(() => document.getElementById('notice').textContent), 'Pelocades has ended.Play again');
    await accessibleIs(engine, page, 'again', 'button', 'Play again');
  });

  test('after each hold the live region says the time held and the best; nothing during a hold', async () => {
    await page.goto(server.url);
    await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 15000 });
    await h.expectScreen(page, await renderer.startup(0), `${engine}: start-up screen`);
    assert.equal(await resultWords(engine, page), '', 'words before any hold');
    const first = await h.holdSpace(page, renderer, reader, 0, 900);
    const said = async (want) => {
      let words;
      const ok = await h.waitUntil(async () => (words = await resultWords(engine, page)) === want, 3000, 30);
      assert.ok(ok, `the live region says ${JSON.stringify(words)}, not ${JSON.stringify(want)}`);
    };
    await said(`Held ${seconds(first)}. New best.`);

    // A shorter hold: nothing said while it lasts, then its time and the best.
    await page.keyboard.down(' ');
    const pressed = await h.waitUntil(async () => (await h.pixel(page, h.PRESSED_PROBE)).join() === h.YELLOW.join(), 2000, 2);
    assert.ok(pressed, 'Space held: the key is not shown pressed');
    for (let i = 0; i < 5; ++i) {
      assert.equal(await resultWords(engine, page), '', 'words during a hold');
      await h.sleep(40);
    }
    await page.keyboard.up(' ');
    const raised = await h.waitUntil(async () => (await h.pixel(page, h.RAISED_PROBE)).join() === h.YELLOW.join(), 2000, 2);
    assert.ok(raised, 'the key is not shown raised after the release');
    const second = reader.read(await h.grab(page));
    assert.ok(second < first, `the second hold scored ${second}, not under ${first}`);
    await said(`Held ${seconds(second)}. Best ${seconds(first)}.`);
  });

  test('the touch hint: in the caption bar where the primary pointer is coarse, and only there', async () => {
    const hint = (p) => p.evaluate(() => {
      const el = document.getElementById('hint'), bar = document.getElementById('titlebar').getBoundingClientRect();
      const r = el.getBoundingClientRect(), close = document.getElementById('close').getBoundingClientRect();
      const screen = document.getElementById('screen').getBoundingClientRect();
      return { coarse: matchMedia('(pointer: coarse)').matches, shown: getComputedStyle(el).display !== 'none',
               text: el.textContent, inBar: r.top >= bar.top && r.bottom <= bar.bottom && r.right <= close.left + 0.01,
               offScreen: r.bottom <= screen.top + 0.01, inView: r.left >= 0 && r.right <= innerWidth,
               whole: el.scrollWidth <= el.clientWidth + 1 };
    });
    const check = (got, coarse, what) => {
      assert.equal(got.coarse, coarse, `${what}: pointer: coarse`);
      assert.equal(got.shown, coarse, `${what}: the hint shown`);
      assert.equal(got.text, 'Touch and hold the screen');
      if (coarse) assert.ok(got.inBar && got.offScreen && got.inView && got.whole, `${what}: ${JSON.stringify(got)}`);
    };
    if (engine === 'chromium') {
      check(await hint(page), false, 'a desktop page');
      const phone = await browser().newPage();
      await phone.emulate(KnownDevices['Pixel 5']);
      await phone.goto(server.url);
      check(await hint(phone), true, 'a Pixel 5');
      await phone.setViewport({ width: 360, height: 740, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
      await h.sleep(100);
      check(await hint(phone), true, 'a 360 px phone');
      await phone.close();
    } else if (engine === 'firefox') {
      check(await hint(page), true, 'Firefox with a coarse pointer');
      const fine = await launch('firefox', { finePointer: true });
      try {
        const other = await fine.newPage();
        await other.goto(server.url);
        check(await hint(other), false, 'Firefox with a fine pointer');
      } finally {
        await fine.close();
      }
    } else {
      check(await hint(page), false, 'WebKit with a mouse');
    }
  });
});
