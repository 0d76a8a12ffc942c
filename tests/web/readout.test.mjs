// The page's reading of the two readouts (PelocadesReadout in platform/web/library.js),
// which its words after a hold are made from, against the game's own artwork: numbers
// drawn by pelocades_render (the headless backend) on the start-up screen at both
// readouts, every digit in every one of the eight places, and what is not a readout.
// No browser: library.js is run under node with the one function it calls.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import * as h from './harness.mjs';

// The page library's objects, as emscripten's mergeInto would take them.
let library;
new Function('mergeInto', 'LibraryManager', readFileSync(join(h.ROOT, 'platform', 'web', 'library.js'), 'utf8'))(
  (into, items) => { library = items; }, { library: {} });
const Readout = library.$PelocadesReadout;
globalThis.PelocadesReadout = Readout;  // as the functions find it in the page

const renderer = new h.Renderer();
after(() => renderer.close());

// A pixel's colour as one number, as the page compares palette indices.
const colours = (rgb) => (x, y) => {
  const [r, g, b] = h.pixelAt(rgb, x, y);
  return (r << 16) | (g << 8) | b;
};

describe('the readouts read back off the screen', () => {
  // Every digit in every place: the eight digits of value n in place p are (n + p) % 10.
  const values = [];
  for (let n = 0; n < 10; ++n) {
    let v = 0;
    for (let p = 0; p < 8; ++p) v = v * 10 + ((n + p) % 10);
    values.push(v);
  }
  values.push(1, 7, 10, 99, 123, 4567, 12345678, 99999999);
  const cases = [];
  for (const [x, y] of [h.SCORE_READOUT, h.BEST_READOUT])
    for (const v of values) cases.push({ v, x, y, shown: v });
  // Blank: 0 and below; beyond eight digits only the last eight are shown.
  for (const [v, shown] of [[0, 0], [-5, 0], [-123456789, 0], [123456789, 23456789], [2147483647, 47483647]])
    cases.push({ v, x: h.BEST_READOUT[0], y: h.BEST_READOUT[1], shown });

  let pictures;
  before(async () => {
    pictures = await renderer.pictures(cases.map(({ v, x, y }) => ['start', 0, 'number', v, x, y]));
  });

  test('each number drawn by the artwork reads as the value it shows', () => {
    const wrong = [];
    cases.forEach(({ v, x, y, shown }, i) => {
      const read = Readout.value(colours(pictures[i]), x, y);
      if (read !== shown) wrong.push(`${v} at (${x}, ${y}) read as ${read}, not ${shown}`);
    });
    assert.deepEqual(wrong, []);
  });

  test('the other readout and the screens of a hold read as what they show', async () => {
    const [hold, after] = await renderer.pictures([
      ['start', 250, 'key', 0, 'key', 1, 'number', 37, ...h.SCORE_READOUT],
      ['start', 250, 'key', 0, 'key', 1, 'number', 1234, ...h.SCORE_READOUT, 'key', 0, 'number', 1234, ...h.BEST_READOUT],
    ]);
    assert.deepEqual([Readout.value(colours(hold), ...h.SCORE_READOUT), Readout.value(colours(hold), ...h.BEST_READOUT)], [37, 250]);
    assert.deepEqual([Readout.value(colours(after), ...h.SCORE_READOUT), Readout.value(colours(after), ...h.BEST_READOUT)],
                     [1234, 1234]);
  });

  test('what is not a readout reads as none', async () => {
    const [start, number] = await renderer.pictures([['start', 0, 'key', 0], ['start', 0, 'number', 12345678, ...h.SCORE_READOUT]]);
    const at = colours(number);
    const cases = [
      // Boxes that hold other pictures: the title's letters, the SCORE label, the key.
      ['a box over the title', colours(start), 56, 120],
      ['a box over the SCORE label', colours(start), 4, 4],
      ['a box over the key', colours(start), 300, 270],
      // A readout looked at one pixel off, and one with a stray pixel.
      ['the readout one pixel to the right', at, h.SCORE_READOUT[0] + 1, h.SCORE_READOUT[1]],
      ['the readout one pixel lower', at, h.SCORE_READOUT[0], h.SCORE_READOUT[1] + 1],
      ['a stray pixel in a cell', (x, y) => (x === 7 && y === 31 ? at(4, 26) ^ 1 : at(x, y)), ...h.SCORE_READOUT],
      ['a stray pixel between two cells', (x, y) => (x === 33 && y === 30 ? at(4, 26) ^ 1 : at(x, y)), ...h.SCORE_READOUT],
      ['a missing pixel of a stroke', (x, y) => (x === 4 + 10 * 7 + 8 && y === 26 + 3 ? at(4, 26) : at(x, y)), ...h.SCORE_READOUT],
    ];
    for (const [what, pixels, x, y] of cases) assert.equal(Readout.value(pixels, x, y), null, what);
  });
});

test('the words after a hold', () => {
  const rows = [
    // [held, best, best before the hold, words]
    [123, 123, 0, 'Held 12.3 s. New best.'],
    [41, 123, 123, 'Held 4.1 s. Best 12.3 s.'],
    [130, 130, 123, 'Held 13.0 s. New best.'],
    [123, 123, 123, 'Held 12.3 s. Best 12.3 s.'],         // a tie is no new best
    [0, 0, 0, 'Held 0.0 s. No best yet.'],
    [0, 57, 57, 'Held 0.0 s. Best 5.7 s.'],
    [5, 900, 40, 'Held 0.5 s. Best 90.0 s.'],             // another game's better best shown instead
    [99999999, 99999999, 0, 'Held 9999999.9 s. New best.'],
  ];
  for (const [held, best, before, words] of rows) assert.equal(Readout.words(held, best, before), words, `${held}, ${best}, ${before}`);
});
