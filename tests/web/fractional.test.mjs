// The screen at sizes between whole scales, in each engine: in desktop windows of
// 1280 x 800 and 1366 x 768 at device pixel ratios 1, 1.25 and 1.5, every game pixel is
// shown the same size. Read from a screenshot of the viewport in device pixels: the
// width of single-pixel strokes of the title and the key, measured across each at its
// centre line as the sum of how much of the stroke's colour each device pixel holds,
// is the same everywhere (nearest-neighbour makes them 1 or 2 device pixels wide, the
// browser's own smoothing between 1.4 and 1.7 at a ratio of 1.56), and every device
// pixel that lies wholly inside one game pixel shows exactly that pixel's colour.
// Chromium and Firefox emulate the ratios; WebKitGTK runs at the display's ratio of 1
// (its only other is a whole 2, through GDK_SCALE), so it covers the two windows at 1.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { inEachEngine } from './engines.mjs';
import * as h from './harness.mjs';

let server;
const { renderer } = h.pageFixture((fx) => ({ server } = fx));

const WINDOWS = [[1280, 800], [1366, 768]];
const RATIOS = { chromium: [1, 1.25, 1.5], firefox: [1, 1.25, 1.5], webkit: [1] };

// Single-pixel strokes of the start-up screen: vertical ones (the stems of P, E, L, D
// and E at y 200) and horizontal ones (the bars of the first E; the key's back edge,
// front edge and base at x 320), at different phases of the device pixel grid.
const VERTICAL = [[56, 200], [116, 200], [176, 200], [416, 200], [476, 200]];
const HORIZONTAL = [[140, 120], [140, 176], [140, 232], [320, 276], [320, 308], [320, 340]];

// How wide a stroke through game pixel (gx, gy) is, in device pixels, across x or y:
// the sum, over the device pixels of the line through the centre of that game pixel
// from 3 game pixels before it to 3 after, of the share of yellow (255, 255, 85) against
// blue (0, 0, 170) in red and green.
function strokeWidth(shot, box, s, [gx, gy], across) {
  const at = (x, y) => {
    const o = (y * shot.width + x) * 4;
    return (shot.rgba[o] + shot.rgba[o + 1]) / 510;
  };
  let sum = 0;
  if (across === 'x') {
    const y = Math.floor(box.y + (gy + 0.5) * s);
    for (let x = Math.floor(box.x + (gx - 3) * s); x < box.x + (gx + 4) * s; ++x) sum += at(x, y);
  } else {
    const x = Math.floor(box.x + (gx + 0.5) * s);
    for (let y = Math.floor(box.y + (gy - 3) * s); y < box.y + (gy + 4) * s; ++y) sum += at(x, y);
  }
  return sum;
}

// The device pixels wholly inside one game pixel that do not show its colour.
function interiorFaults(shot, box, s, expected) {
  const faults = [];
  // The game pixel that device pixel d (counted from the screen's edge) lies wholly
  // inside, or -1 where it covers an edge between two.
  const inside = (d) => {
    const g = Math.floor(d / s + 1e-9);
    return (d + 1) / s <= g + 1 + 1e-9 ? g : -1;
  };
  const width = Math.round(640 * s), height = Math.round(480 * s);
  for (let dy = 0; dy < height && faults.length < 5; ++dy) {
    const gy = inside(dy);
    if (gy < 0 || gy >= 480) continue;
    for (let dx = 0; dx < width && faults.length < 5; ++dx) {
      const gx = inside(dx);
      if (gx < 0 || gx >= 640) continue;
      const o = ((box.y + dy) * shot.width + box.x + dx) * 4, e = h.pixelAt(expected, gx, gy);
      if (shot.rgba[o] !== e[0] || shot.rgba[o + 1] !== e[1] || shot.rgba[o + 2] !== e[2])
        faults.push(`device (${dx}, ${dy}) in game (${gx}, ${gy}): ${[...shot.rgba.subarray(o, o + 3)]}, not ${e}`);
    }
  }
  return faults;
}

inEachEngine((engine, browser) => {
  for (const [width, height] of WINDOWS) {
    for (const ratio of RATIOS[engine]) {
      test(`${width} x ${height} at a ratio of ${ratio}: every game pixel the same size`, async (t) => {
        const page = await browser().newPage();
        try {
          await page.setViewport({ width, height, deviceScaleFactor: ratio });
          await page.goto(server.url);
          await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 15000 });
          const expected = await renderer.startup(0);
          await h.expectScreen(page, expected, `${engine}: start-up screen`);
          const l = await page.evaluate(() => {
            const c = document.getElementById('screen'), r = c.getBoundingClientRect();
            return { left: r.left, top: r.top, width: r.width, ratio: devicePixelRatio, canvas: c.width,
                     scale: document.documentElement.dataset.scale, vw: innerWidth };
          });
          assert.equal(l.ratio, ratio, 'the device pixel ratio');
          const shot = h.decodePng(await page.screenshot({ type: 'png' }));
          const px = shot.width / l.vw;  // device pixels a CSS pixel, as the screenshot has them
          assert.ok(Math.abs(px - ratio) < 0.01, `a ${shot.width} px screenshot of a ${l.vw} px viewport`);
          const box = { x: Math.round(l.left * px), y: Math.round(l.top * px) };
          const s = Math.round(l.width * px) / 640;
          if (l.scale === 'fraction')
            assert.equal(l.canvas, Math.round(l.width * px), 'between whole scales the canvas is the size shown');
          else assert.equal(Number(l.scale), s, 'the whole scale');
          const widths = [...VERTICAL.map((p) => strokeWidth(shot, box, s, p, 'x')),
                          ...HORIZONTAL.map((p) => strokeWidth(shot, box, s, p, 'y'))];
          t.diagnostic(`${(s * 640).toFixed(0)} device px wide, ${s.toFixed(4)} a game pixel; ` +
                       `stroke widths ${widths.map((w) => w.toFixed(3)).join(' ')}`);
          for (const [i, w] of widths.entries())
            assert.ok(Math.abs(w - s) <= 0.05, `stroke ${i} is ${w.toFixed(3)} device pixels wide, not ${s.toFixed(3)}`);
          assert.deepEqual(interiorFaults(shot, box, s, expected), [],
                           'device pixels inside a game pixel that do not show its colour');
        } finally {
          await page.close();
        }
      });
    }
  }
});
