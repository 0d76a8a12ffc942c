// The page on phones, tablets and desktops of every pixel density, in Chromium with
// device emulation: the layout over a table of viewports, touch (and what it must not
// do), the screen kept awake during a hold, installing (manifest, icons), offline play
// from a subpath and a new build replacing the old, and the page opened as a file.
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { inflateSync } from 'node:zlib';

import { KnownDevices } from 'puppeteer-core';

import * as h from './harness.mjs';

let reader, server;
const { renderer } = h.pageFixture((fx) => ({ reader, server } = fx));

const withBrowser = h.withBrowser;

const running = (page) => page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 15000 });

// ---- Layout --------------------------------------------------------------------------

const phone = (name, landscape) => {
  const d = KnownDevices[name];
  const v = d.viewport;
  return { ...v, isLandscape: landscape, width: landscape ? v.height : v.width, height: landscape ? v.width : v.height };
};
const touchPhone = (width, height, ratio) =>
  ({ width, height, deviceScaleFactor: ratio, isMobile: true, hasTouch: true, isLandscape: width > height });
const desktop = (width, height, ratio) => ({ width, height, deviceScaleFactor: ratio });

// [what, viewport, then the same page turned or resized to]
const VIEWPORTS = [
  ['a 360 px phone', touchPhone(360, 740, 3), touchPhone(740, 360, 3)],
  ['Pixel 5', phone('Pixel 5', false), phone('Pixel 5', true)],
  ['iPhone 13', phone('iPhone 13', false), phone('iPhone 13', true)],
  ['a 430 px phone', touchPhone(430, 932, 3), touchPhone(932, 430, 3)],
  ['iPad Mini', phone('iPad Mini', false), phone('iPad Mini', true)],
  ['a desktop at ratio 1', desktop(1280, 800, 1), desktop(900, 700, 1)],
  ['a desktop at ratio 1.25', desktop(1536, 864, 1.25), desktop(1000, 700, 1.25)],
  ['a desktop at ratio 1.5', desktop(1280, 720, 1.5), desktop(900, 700, 1.5)],
  ['a desktop at ratio 2', desktop(1440, 900, 2), desktop(800, 600, 2)],
  ['a desktop at ratio 3', desktop(1280, 720, 3), desktop(700, 560, 3)],
];

const layout = (page) => page.evaluate(() => {
  const rect = (el) => { const r = el.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom, w: r.width, h: r.height }; };
  const canvas = document.getElementById('screen');
  return {
    vw: document.documentElement.clientWidth, vh: document.documentElement.clientHeight,
    scrollW: document.documentElement.scrollWidth, scrollH: document.documentElement.scrollHeight,
    ratio: devicePixelRatio, canvas: rect(canvas), close: rect(document.getElementById('close')),
    bar: rect(document.getElementById('titlebar')), rendering: getComputedStyle(canvas).imageRendering,
    drawn: canvas.width,
    // The licence line under the frame, where shown, takes room from the screen.
    below: (() => { const a = document.getElementById('about');
                    return a && getComputedStyle(a).display !== 'none' ? a.getBoundingClientRect().height + 4 : 0; })(),
  };
});

function checkLayout(l, what) {
  const { canvas: c, close, bar, ratio } = l;
  const near = (a, b) => Math.abs(a - b) < 0.02;
  // Everything of the game is in the viewport, with nothing to scroll to.
  for (const [name, r] of [['screen', c], ['close button', close]])
    assert.ok(r.l >= -0.01 && r.t >= -0.01 && r.r <= l.vw + 0.01 && r.b <= l.vh + 0.01,
              `${what}: the ${name} (${JSON.stringify(r)}) is not inside the ${l.vw} x ${l.vh} viewport`);
  assert.ok(l.scrollW <= l.vw, `${what}: the page is ${l.scrollW} px wide in a ${l.vw} px viewport`);
  assert.equal(Math.round(c.w * ratio) * 3, Math.round(c.h * ratio) * 4, `${what}: the screen is ${c.w} x ${c.h}, not 4:3`);
  // It fills most of the room beside the title bar, one way or the other.
  const fillW = c.w / l.vw, fillH = c.h / (l.vh - bar.h - l.below);
  assert.ok(fillW >= 0.85 || fillH >= 0.85, `${what}: the screen fills ${fillW.toFixed(2)} of the width and ` +
            `${fillH.toFixed(2)} of the height`);
  // On whole device pixels, exactly (layout keeps positions in 64ths of a CSS pixel, and
  // the page puts the corner where that is a device pixel), at the largest whole scale
  // that fits, or, where that whole scale would fill less, drawn at the size shown.
  const onDevicePixel = (x) => Math.abs(x * ratio - Math.round(x * ratio)) < 1e-3;
  assert.ok(onDevicePixel(c.l) && onDevicePixel(c.t),
            `${what}: the screen's corner (${c.l}, ${c.t}) is not on a device pixel at ${ratio}`);
  assert.equal(l.rendering, 'pixelated', `${what}: image-rendering`);
  const device = Math.round(c.w * ratio), k = device / 640;
  const roomW = l.vw * ratio, roomH = (l.vh - bar.h - l.below) * ratio;
  const wholeFits = (n) => 640 * n <= roomW && 480 * n <= roomH;
  if (Number.isInteger(k)) {
    assert.ok(!wholeFits(k + 1), `${what}: at ${k} device pixels a game pixel, ${k + 1} fits too`);
  } else {
    assert.equal(l.drawn, device, `${what}: the canvas is not drawn at the ${device} device pixels shown`);
    const best = Math.floor(Math.min(roomW / 640, roomH / 480));
    assert.ok(best < 1 || (640 * best < 0.85 * (c.w * ratio / fillW) && 480 * best < 0.85 * (c.h * ratio / fillH)),
              `${what}: ${(c.w * ratio / 640).toFixed(3)} device pixels a game pixel where ${best} fills enough`);
  }
  return k;
}

describe('the layout', () => {
  test('phones, a tablet and desktops: the screen and the close button in view, large and crisp, ' +
       're-fitted on rotation and resizing', () =>
    withBrowser(async ({ browser }) => {
      for (const [what, first, then] of VIEWPORTS) {
        const page = await browser.newPage();
        await page.setViewport(first);
        await page.goto(server.url);
        await running(page);
        checkLayout(await layout(page), `${what} (${first.width} x ${first.height} at ${first.deviceScaleFactor})`);
        await page.setViewport(then);
        await h.sleep(100);
        const l = await layout(page);
        checkLayout(l, `${what} turned or resized (${then.width} x ${then.height} at ${then.deviceScaleFactor})`);
        if (!then.isMobile && (then.deviceScaleFactor === 1.25 || then.deviceScaleFactor === 1.5)) {
          assert.ok(l.canvas.w >= 640 - 0.01 && l.canvas.h >= 480 - 0.01,
                    `${what}: ${l.canvas.w} x ${l.canvas.h} CSS px in a ${l.vw} x ${l.vh} viewport`);
        }
        await page.close();
      }
    }));

  test('at a whole scale the screen shows each game pixel as a block of identical device pixels', () =>
    withBrowser(async ({ browser }) => {
      const page = await browser.newPage();
      await page.setViewport(desktop(700, 540, 2));
      await page.goto(server.url);
      await running(page);
      const expected = await renderer.startup(0);
      await h.expectScreen(page, expected, 'start-up screen');
      const l = await layout(page);
      assert.equal(Math.round(l.canvas.w * 2), 1280);
      const shot = await page.screenshot({ clip: { x: l.canvas.l, y: l.canvas.t, width: l.canvas.w, height: l.canvas.h },
                                           encoding: 'binary', type: 'png' });
      // Decode the screenshot in the page itself and compare every device pixel.
      const bad = await page.evaluate(async (b64, want) => {
        const img = new Image();
        img.src = 'data:image/png;base64,' + b64;
        await img.decode();
        const c = new OffscreenCanvas(img.width, img.height);
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const d = g.getImageData(0, 0, img.width, img.height).data;
        const e = Uint8Array.from(atob(want), (ch) => ch.charCodeAt(0));
        if (img.width !== 1280 || img.height !== 960) return `screenshot ${img.width} x ${img.height}`;
        for (let y = 0; y < 960; ++y) for (let x = 0; x < 1280; ++x) {
          const i = (y * 1280 + x) * 4, j = ((y >> 1) * 640 + (x >> 1)) * 3;
          if (d[i] !== e[j] || d[i + 1] !== e[j + 1] || d[i + 2] !== e[j + 2]) return `device pixel (${x}, ${y})`;
        }
        return null;
      }, Buffer.from(shot).toString('base64'), expected.toString('base64'));
      assert.equal(bad, null, 'the shown screen is not the picture doubled');
    }));
});

// ---- Touch --------------------------------------------------------------------------

describe('touch', () => {
  test('on a phone a touch held on the screen is Space held, and what it must not do it does not', () =>
    withBrowser(async ({ browser }) => {
      const page = await browser.newPage();
      await page.emulate(KnownDevices['Pixel 5']);
      await page.goto(server.url);
      await running(page);
      await h.expectScreen(page, await renderer.startup(0), 'start-up screen');
      const score = await h.holdSpace(page, renderer, reader, 0, 900, h.BY_TOUCH);
      assert.ok(score > 0, `a touch of 0.9 s scored ${score}`);
      await h.expectScreen(page, await h.afterHold(renderer, 0, score), 'after the touch');
      // The game's surface keeps the browser's gestures and menus to itself.
      const style = await page.$eval('#screen', (c) => {
        const s = getComputedStyle(c);
        return [s.touchAction, s.userSelect || s.webkitUserSelect, s.webkitTouchCallout];
      });
      assert.deepEqual(style.slice(0, 2), ['none', 'none']);
      // The rest of the page keeps the browser's zoom.
      const zoom = await page.evaluate(() => [document.querySelector('meta[name=viewport]').content,
                                              getComputedStyle(document.body).touchAction]);
      assert.doesNotMatch(zoom[0], /user-scalable\s*=\s*(no|0)|maximum-scale/, 'the viewport forbids zooming');
      assert.equal(zoom[1], 'auto');
      assert.equal(await page.$eval('#screen', (c) =>
        c.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))), false,
      'the context menu is not prevented on the screen');
      // A swipe on the screen neither scrolls nor ends the hold; the page itself still
      // scrolls (a tall block added below the frame gives it something to scroll).
      await page.evaluate(() => {
        const d = document.createElement('div');
        d.id = 'below';
        d.style.height = '2000px';
        document.body.appendChild(d);
      });
      const c = await page.evaluate(() => { const r = document.getElementById('screen').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });
      const finger = await page.touchscreen.touchStart(c[0], c[1]);
      const pressed = await h.waitUntil(async () => (await h.pixel(page, h.PRESSED_PROBE)).join() === h.YELLOW.join(), 2000, 5);
      assert.ok(pressed, 'the key is not shown pressed under a touch');
      for (let i = 1; i <= 10; ++i) await finger.move(c[0], c[1] - 15 * i);
      await h.sleep(200);
      assert.equal(await page.evaluate(() => scrollY), 0, 'a swipe on the screen scrolled the page');
      assert.equal((await h.pixel(page, h.PRESSED_PROBE)).join(), h.YELLOW.join(), 'the swipe ended the hold');
      await finger.end();
      const raised = await h.waitUntil(async () => (await h.pixel(page, h.RAISED_PROBE)).join() === h.YELLOW.join(), 2000, 5);
      assert.ok(raised, 'the key is not shown raised after the touch');
      const scroller = await page.touchscreen.touchStart(100, 650);
      for (let i = 1; i <= 10; ++i) await scroller.move(100, 650 - 30 * i);
      await scroller.end();
      assert.ok(await h.waitUntil(() => page.evaluate(() => scrollY > 0), 2000), 'the page below the frame does not scroll');
    }));

  test('two fingers: Space is let go with the last one; the primary mouse button holds, the others do not', () =>
    withBrowser(async ({ browser }) => {
      const page = await browser.newPage();
      await page.setViewport(touchPhone(740, 360, 3));
      await page.goto(server.url);
      await running(page);
      await h.expectScreen(page, await renderer.startup(0), 'start-up screen');
      const c = await page.evaluate(() => { const r = document.getElementById('screen').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });
      const isPressed = async () => (await h.pixel(page, h.PRESSED_PROBE)).join() === h.YELLOW.join();
      const isRaised = async () => (await h.pixel(page, h.RAISED_PROBE)).join() === h.YELLOW.join() && !(await isPressed());
      const one = await page.touchscreen.touchStart(c[0] - 50, c[1]);
      assert.ok(await h.waitUntil(isPressed, 2000, 5), 'one finger: not pressed');
      const two = await page.touchscreen.touchStart(c[0] + 50, c[1]);
      await h.sleep(150);
      await one.end();
      await h.sleep(200);
      assert.ok(await isPressed(), 'the first finger lifted while the second stays: the hold ended');
      await two.end();
      assert.ok(await h.waitUntil(isRaised, 2000, 5), 'both fingers lifted: the key is not raised');
      const score = reader.read(await h.grab(page));
      await h.expectScreen(page, await h.afterHold(renderer, 0, score), 'after the two-finger hold');

      await page.mouse.move(c[0], c[1]);
      await page.mouse.down({ button: 'right' });
      await h.sleep(300);
      assert.ok(await isRaised(), 'the right button held Space');
      await page.mouse.up({ button: 'right' });
      await page.mouse.down();
      assert.ok(await h.waitUntil(isPressed, 2000, 5), 'the primary button: not pressed');
      await h.sleep(400);
      await page.mouse.up();
      assert.ok(await h.waitUntil(isRaised, 2000, 5), 'the primary button let go: not raised');
    }));

  test('a touch is let go when the page is hidden, and the hold is kept', () =>
    withBrowser(async ({ browser }) => {
      const page = await browser.newPage();
      await page.setViewport(touchPhone(390, 844, 3));
      await page.goto(server.url);
      await running(page);
      await h.expectScreen(page, await renderer.startup(0), 'start-up screen');
      await h.BY_TOUCH.down(page);
      assert.ok(await h.waitUntil(async () => (await h.pixel(page, h.PRESSED_PROBE)).join() === h.YELLOW.join(), 2000, 5));
      await h.sleep(400);
      const other = await browser.newPage();  // hides the game's page
      await other.bringToFront();
      await h.sleep(200);
      await page.bringToFront();
      const raised = await h.waitUntil(async () => (await h.pixel(page, h.RAISED_PROBE)).join() === h.YELLOW.join(), 3000, 5);
      assert.ok(raised, 'the key is not shown raised after the page was hidden');
      const score = reader.read(await h.grab(page));
      assert.ok(score > 0, `the hold scored ${score}`);
      await h.expectScreen(page, await h.afterHold(renderer, 0, score), 'after the page was hidden');
      await h.BY_TOUCH.up(page);
      await h.sleep(200);
      await h.expectScreen(page, await h.afterHold(renderer, 0, score), 'the finger lifted later changes nothing');
    }));
});

// ---- Awake during a hold ---------------------------------------------------------------

describe('the screen wake lock', () => {
  for (const refused of [false, true]) {
    test(refused ? 'refused: the game plays on' : 'held during a hold by key or touch, let go after', () =>
      withBrowser(async ({ browser }) => {
        const origin = new URL(server.url).origin;
        if (refused) {
          await browser.defaultBrowserContext().setPermission(origin,
            { permission: { name: 'screen-wake-lock' }, state: 'denied' });
        }
        const page = await h.openGame(browser, server.url);
        await h.expectScreen(page, await renderer.startup(0), 'start-up screen');
        const states = [];
        const watch = setInterval(() => page.evaluate(() => Module.pelocadesWakeLock).then((s) => states.push(s), () => {}), 30);
        let best = 0;
        try {
          for (const how of [h.BY_KEY, h.BY_TOUCH]) {
            const score = await h.holdSpace(page, renderer, reader, best, 600, how);
            await h.expectScreen(page, await h.afterHold(renderer, best, score), 'after the hold');
            best = Math.max(best, score);
            await h.sleep(100);
          }
        } finally {
          clearInterval(watch);
        }
        const last = await page.evaluate(() => Module.pelocadesWakeLock);
        if (refused) {
          assert.equal(last, 'refused');
          assert.ok(!states.includes('held'), `states seen: ${[...new Set(states)]}`);
        } else {
          assert.ok(states.includes('held'), `never held; states seen: ${[...new Set(states)]}`);
          assert.equal(last, 'released');
        }
        assert.deepEqual(page.errors, []);
      }));
  }
});

// ---- Installing and offline -----------------------------------------------------------

// The image data of a PNG: its palette and its inflated pixel rows.
function pngPixels(file) {
  const png = readFileSync(file);
  const parts = { PLTE: [], IDAT: [], IHDR: [] };
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at), type = png.toString('latin1', at + 4, at + 8);
    if (parts[type]) parts[type].push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  return Buffer.concat([...parts.IHDR, ...parts.PLTE, inflateSync(Buffer.concat(parts.IDAT))]);
}

describe('installing and offline', () => {
  test('the manifest and the icons: installable, the icons the icon tool draws', () =>
    withBrowser(async ({ browser }) => {
      const page = await h.openGame(browser, server.url);
      const cdp = await page.createCDPSession();
      const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
      assert.deepEqual(installabilityErrors, []);
      const manifest = JSON.parse(readFileSync(join(h.distDir(), 'manifest.webmanifest'), 'utf8'));
      assert.equal(manifest.name, 'Pelocades');
      assert.equal(manifest.display, 'standalone');
      assert.equal(manifest.background_color, '#0000aa');
      assert.deepEqual(manifest.icons.map((i) => i.sizes), ['192x192', '512x512']);
      const sizes = await page.evaluate(() => Promise.all(['icon-192.png', 'icon-512.png'].map(async (src) => {
        const img = new Image();
        img.src = src;
        await img.decode();
        return [img.naturalWidth, img.naturalHeight];
      })));
      assert.deepEqual(sizes, [[192, 192], [512, 512]]);
      // The same pixels as the icon tool of the native build draws.
      const native = mkdtempSync(join(tmpdir(), 'pelocades-icons-'));
      await h.run(h.iconToolPath(), [native]);
      for (const size of [192, 512]) {
        assert.ok(pngPixels(join(h.distDir(), `icon-${size}.png`)).equals(pngPixels(join(native, String(size), 'pelocades.png'))),
                  `icon-${size}.png differs from the icon tool's ${size} px icon`);
      }
      rmSync(native, { recursive: true, force: true });
      assert.deepEqual(page.errors, []);
    }));

  test('from a subpath, after one visit the page plays with the network gone; a new build replaces the cache', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'pelocades-dist-'));
    cpSync(h.distDir(), dir, { recursive: true });
    const sub = await h.startServerAt(dir, '/games/pelocades/');
    try {
      await withBrowser(async ({ browser }) => {
        const page = await h.openGame(browser, sub.url);
        const ready = () => page.evaluate(async () => {
          const reg = await navigator.serviceWorker.ready;
          const names = await caches.keys();
          const files = names.length === 1 ? (await (await caches.open(names[0])).keys()).length : 0;
          return { scope: reg.scope, names, files, controlled: !!navigator.serviceWorker.controller };
        });
        const first = await h.waitUntil(async () => { const r = await ready(); return r.files === 7 && r.controlled && r; }, 10000, 100);
        assert.ok(first, `the worker did not take the page's files: ${JSON.stringify(await ready())}`);
        assert.equal(first.scope, sub.url);
        const score = await h.holdSpace(page, renderer, reader, 0, 600);
        await page.evaluate(() => Module.pelocadesStored());

        await page.setOfflineMode(true);
        await page.reload({ waitUntil: 'load' });
        await running(page);
        await h.expectScreen(page, await renderer.startup(score), 'offline: the start-up screen with the best');
        const licence = await page.evaluate(async () => {
          const r = await fetch('LICENSE.txt');
          return { status: r.status, text: (await r.text()).slice(0, 11) };
        });
        assert.deepEqual(licence, { status: 200, text: 'MIT License' }, 'offline: the licence the page links');
        const again = await h.holdSpace(page, renderer, reader, score, 1200);
        await h.expectScreen(page, await h.afterHold(renderer, score, again), 'offline: after a hold');
        await page.evaluate(() => Module.pelocadesStored());
        await page.setOfflineMode(false);

        // A new build: another page, so another cache name; the old cache goes.
        const html = readFileSync(join(dir, 'index.html'), 'utf8').replace('<title>', '<meta name="build" content="next">\n<title>');
        writeFileSync(join(dir, 'index.html'), html);
        const icons = mkdtempSync(join(tmpdir(), 'pelocades-icons-'));
        for (const size of [192, 512]) mkdirSync(join(icons, String(size)));
        for (const size of [192, 512]) cpSync(join(dir, `icon-${size}.png`), join(icons, String(size), 'pelocades.png'));
        await h.run(process.execPath, [join(h.ROOT, 'platform', 'web', 'gather.mjs'), dir, join(h.ROOT, 'platform', 'web', 'sw.js'), icons,
                                      ...['index.html', 'manifest.webmanifest', 'LICENSE.txt', 'pelocades.js', 'pelocades.wasm'].map((f) => join(dir, f))]);
        rmSync(icons, { recursive: true, force: true });
        await page.reload({ waitUntil: 'load' });
        const replaced = await h.waitUntil(async () => {
          const r = await ready();
          return r.names.length === 1 && r.names[0] !== first.names[0] && r.files === 7 && r;
        }, 10000, 100);
        assert.ok(replaced, `the new build's cache did not replace the old: ${JSON.stringify(await ready())}`);
        await page.setOfflineMode(true);
        await page.reload({ waitUntil: 'load' });
        await running(page);
        assert.equal(await page.evaluate(() => document.querySelector('meta[name=build]')?.content), 'next');
        await h.expectScreen(page, await renderer.startup(again), 'offline, new build: the start-up screen');
        assert.deepEqual(page.errors.filter((e) => !/ERR_INTERNET_DISCONNECTED/.test(e)), []);
      });
    } finally {
      await sub.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('opened as a file, the page says it must be served over http, and how', () =>
    withBrowser(async ({ browser }) => {
      const page = await browser.newPage();
      await page.goto(pathToFileURL(join(h.distDir(), 'index.html')).href);
      const text = await h.waitUntil(() => page.evaluate(() => {
        const n = document.getElementById('notice');
        return n.hidden ? null : n.textContent;
      }), 3000);
      assert.match(text || '', /must be served over http/);
      assert.match(text, /\.\/play --web/);
      assert.match(text, /static web server/);
      assert.equal(await page.evaluate(() => typeof window.Module), 'undefined', 'the program was started');
      const box = await page.$eval('#notice', (n) => { const r = n.getBoundingClientRect(); return r.bottom <= innerHeight && r.width > 0; });
      assert.ok(box, 'the notice is not in view');
    }));
});
