// The page while it loads, in each engine: a line over the screen saying how much of the
// program has come while it downloads on a slow network (our server sending slowly,
// which serves every engine alike), and for each of the page's files that does not load
// (a 404, a connection dropped) a notice that names it: the program's two files stop
// the page, with a button to try again; any other file (the worker, the manifest, the
// icons, the licence) only offline play, which the worker that keeps them says.
import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { inEachEngine } from './engines.mjs';
import * as h from './harness.mjs';

const PROGRAM = ['pelocades.js', 'pelocades.wasm'];
const OTHERS = readdirSync(h.distDir()).filter((f) => f !== 'index.html' && !PROGRAM.includes(f)).sort();
const RATE = 80000;  // bytes a second: the program's 200 kB in about 2.5 s

const noticeOf = (page) => page.evaluate(() => {
  const n = document.getElementById('notice');
  return n.hidden ? null : { text: document.getElementById('notice-text').textContent,
                             button: document.getElementById('again').hidden ? null : document.getElementById('again').textContent };
});

inEachEngine((engine, browser) => {
  // Each case on a server of its own: another origin, with no worker or cache of an
  // earlier case.
  const visit = async (options, fn) => {
    const server = await h.serve(false, h.distDir(), options);
    const page = await browser().newPage();
    try {
      await fn(page, server.url);
    } finally {
      await page.close();
      await server.close();
    }
  };

  const cases = [...PROGRAM.map((f) => [f, 404]), ['pelocades.wasm', 'drop'], ...OTHERS.map((f) => [f, 404])];
  for (const [file, how] of cases) {
    const program = PROGRAM.includes(file);
    const why = how === 'drop' ? 'did not arrive (the network or the server failed)' : 'answered 404 Not Found';
    test(`${file} ${how === 'drop' ? 'dropped' : 'answering 404'}: a notice names it; ${program ? 'nothing runs' : 'the game plays'}`, () =>
      visit({ answer: (path) => (path === `/${file}` ? how : undefined) }, async (page, url) => {
        await page.goto(url);
        let notice;
        await h.waitUntil(async () => (notice = await noticeOf(page)) !== null, 10000, 50);
        if (program) {
          assert.deepEqual(notice, { text: `Pelocades could not be loaded: ${file} ${why}.`, button: 'Try again' });
          assert.equal(await page.evaluate(() => document.getElementById('loading').hidden), true, 'the loading line stays');
          await h.sleep(300);
          assert.equal(await page.evaluate(() => Boolean(window.Module && Module.pelocadesFrames > 0)), false, 'the program ran');
          assert.deepEqual((await h.framePlacement(page)).faults, []);
        } else {
          assert.deepEqual(notice, { text: `Offline play is not available: ${file} ${why}.`, button: null });
          await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 15000 });
        }
      }));
  }

  test('a first visit on a slow network: the loading line counts the program in, then the game starts', (t) =>
    visit({ rate: RATE }, async (page, url) => {
      const total = Math.round(PROGRAM.reduce((n, f) => n + statSync(join(h.distDir(), f)).size, 0) / 1000);
      const start = Date.now();
      await page.goto(url);
      const lines = [];
      let first;
      for (;;) {
        const now = await page.evaluate(() => {
          const l = document.getElementById('loading'), r = l.getBoundingClientRect();
          const s = document.getElementById('screen').getBoundingClientRect();
          return { text: l.hidden ? null : l.textContent, frames: window.Module && Module.pelocadesFrames,
                   over: r.top >= s.top && r.bottom <= s.bottom && r.left >= s.left && r.right <= s.right };
        });
        if (now.frames > 0) break;
        if (now.text !== null) {
          assert.ok(now.over, `the loading line is not over the screen: ${JSON.stringify(now)}`);
          if (lines.at(-1) !== now.text) lines.push(now.text);
          first ??= Date.now() - start;
        }
        assert.ok(Date.now() - start < 30000, `no first frame within 30 s; lines: ${lines}`);
        await h.sleep(20);
      }
      const counts = lines.map((l) => /^Loading Pelocades: (\d+) of (\d+) kB$/.exec(l)).filter(Boolean);
      assert.ok(counts.length >= 3, `the loading line counted ${counts.length} times: ${lines.join(' | ')}`);
      for (const m of counts) assert.equal(Number(m[2]), total, `of how much: ${m[0]}`);
      const got = counts.map((m) => Number(m[1]));
      assert.ok(got.every((n, i) => i === 0 || n >= got[i - 1]) && got.at(-1) > got[0], `the count: ${got}`);
      assert.equal(await page.evaluate(() => document.getElementById('loading').hidden), true, 'the line after the first frame');
      t.diagnostic(`at ${RATE / 1000} kB/s the line first read ${first} ms after the navigation began, ` +
                   `the first frame after ${Date.now() - start} ms; ${lines.length} lines`);
    }));
});
