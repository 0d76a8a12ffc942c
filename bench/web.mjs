#!/usr/bin/env node
// Measures the browser build in the machine's headless Chromium and prints the figures:
// what the page loads (gzipped), page load to first frame, Space press to canvas, and
// the idle CPU of all the browser's processes (against the same browser on a blank
// page). Needs dist/web/ (tools/build-web.sh) and the test driver (npm ci in
// tests/web/). Run: node bench/web.mjs [--loads N] [--presses N] [--idle SECONDS]
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

import * as h from '../tests/web/harness.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const LOADS = option('--loads', 15);
const PRESSES = option('--presses', 40);
const IDLE_S = option('--idle', 20);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (x) => x.toFixed(1);

// ---- Sizes -----------------------------------------------------------------------------

function sizes() {
  const dir = h.distDir();
  let raw = 0, gz = 0;
  console.log('What the page loads (gzip -9):');
  for (const name of readdirSync(dir).sort()) {
    const data = readFileSync(join(dir, name));
    const z = gzipSync(data, { level: 9 }).length;
    raw += data.length;
    gz += z;
    console.log(`  ${name.padEnd(16)} ${String(data.length).padStart(7)} B   gzipped ${String(z).padStart(6)} B`);
  }
  console.log(`  ${'all'.padEnd(16)} ${String(raw).padStart(7)} B   gzipped ${String(gz).padStart(6)} B (${fmt(gz / 1024)} KB)`);
}

// ---- CPU of the browser's process tree --------------------------------------------------

const TICKS = 100;  // USER_HZ on Linux

function processTree(root) {
  const parents = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(pid), Number(fields[1]));
    } catch {}
  }
  const tree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of parents) {
      if (!tree.has(pid) && tree.has(ppid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  return [...tree];
}

function cpuTicks(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      sum += Number(fields[11]) + Number(fields[12]);  // utime, stime
    } catch {}
  }
  return sum;
}

// The CPU all the browser's processes use over IDLE_S seconds with `page` at rest on
// `url`, measured after 5 s, once the processes a navigation starts or ends have settled.
async function idleCpu(browser, page, url) {
  await page.goto(url, { waitUntil: 'load' });
  if (url.startsWith('http')) {
    await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 15000 });
  }
  await h.sleep(5000);
  const pids = processTree(browser.process().pid);
  const t0 = performance.now(), c0 = cpuTicks(pids);
  await h.sleep(IDLE_S * 1000);
  const c1 = cpuTicks(processTree(browser.process().pid)), t1 = performance.now();
  return ((c1 - c0) / TICKS) / ((t1 - t0) / 1000) * 100;
}

// The floor of a page that polls every 25 ms like the game, doing nothing else.
const TIMER_PAGE = 'data:text/html,<title>timer</title><script>(function t(){setTimeout(t,25)})()</script>';

// ---- Latency: from the keydown event to the putImageData that shows the key pressed ------

function instrument() {
  window.pelocadesBench = { latencies: [], pressedAt: null };
  window.addEventListener('keydown', (e) => {
    if (e.code === 'Space' && !e.repeat) window.pelocadesBench.pressedAt = performance.now();
  }, true);
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function(...a) {
    put.apply(this, a);
    const b = window.pelocadesBench;
    if (b.pressedAt === null) return;
    const d = this.getImageData(300, 296, 1, 1).data;  // the pressed key's top edge
    if (d[0] === 255 && d[1] === 255 && d[2] === 85) {
      b.latencies.push(performance.now() - b.pressedAt);
      b.pressedAt = null;
    }
  };
}

async function main() {
  sizes();
  const server = await h.serve(false);
  const b = await h.launchBrowser();
  try {
    // Idle CPU, first, in the fresh browser: the page at rest, against the same browser
    // with a blank page.
    const idlePage = await b.browser.newPage();
    const floor = await idleCpu(b.browser, idlePage, 'about:blank');
    const timer = await idleCpu(b.browser, idlePage, TIMER_PAGE);
    const idle = await idleCpu(b.browser, idlePage, server.url);
    await idlePage.close();
    console.log(`\nIdle CPU of all the browser's processes over ${IDLE_S} s (% of one core):`);
    console.log(`  the game at rest ${idle.toFixed(2)} %, a page that only wakes every 25 ms as the game ` +
                `does ${timer.toFixed(2)} %, a blank page ${floor.toFixed(2)} %`);

    // Page load to the first frame presented, each in a fresh tab.
    const firsts = [];
    for (let i = 0; i < LOADS; ++i) {
      const page = await b.browser.newPage();
      await page.goto(server.url, { waitUntil: 'load' });
      await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 15000 });
      firsts.push(await page.evaluate(() => Module.pelocadesFirstFrame));
      await page.close();
    }
    console.log(`\nPage load to first frame (navigation start to the first putImageData), ${LOADS} loads:`);
    console.log(`  first load ${fmt(firsts[0])} ms, median ${fmt(median(firsts))} ms, max ${fmt(Math.max(...firsts))} ms`);

    // Space press to the canvas showing the key pressed.
    const page = await b.browser.newPage();
    await page.evaluateOnNewDocument(instrument);
    await page.goto(server.url, { waitUntil: 'load' });
    await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 15000 });
    await h.sleep(300);
    for (let i = 0; i < PRESSES; ++i) {
      await page.keyboard.down('Space');
      await h.sleep(120);
      await page.keyboard.up('Space');
      await h.sleep(150 + Math.random() * 100);  // presses at every phase of the game's pass
    }
    const lat = await page.evaluate(() => window.pelocadesBench.latencies);
    await page.close();
    console.log(`\nSpace press to canvas (keydown event to the putImageData showing the key pressed), ${lat.length} presses:`);
    console.log(`  median ${fmt(median(lat))} ms, max ${fmt(Math.max(...lat))} ms, min ${fmt(Math.min(...lat))} ms`);

  } finally {
    await b.close();
    await server.close();
  }
}

await main();
