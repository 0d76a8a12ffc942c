#!/usr/bin/env node
// Measures the browser build and prints the figures: what a first visit transfers
// (gzipped, the worker's own fetches included) and the files of the page; then, in each
// engine (Chromium, Firefox ESR, WebKitGTK: tests/web/engines.mjs), the idle CPU of all
// the browser's processes against floor pages and with a gamepad connected and
// untouched (tests/web/scripted_gamepads.mjs), page load to first frame, and Space
// press to canvas by the key and by touch, at uniformly random phases of the game's
// pass. Needs dist/web/ (tools/build-web.sh) and the test driver (npm ci in tests/web/).
//   node bench/web.mjs [--engines chromium,firefox,webkit] [--loads N] [--presses N] [--idle SECONDS]
//                      [--idle-runs N]
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

import { ENGINES, launch } from '../tests/web/engines.mjs';
import * as h from '../tests/web/harness.mjs';
import { withScriptedGamepads } from '../tests/web/scripted_gamepads.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const ENGINE_LIST = option('--engines', ENGINES.join(',')).split(',');
const LOADS = Number(option('--loads', 10));
const PRESSES = Number(option('--presses', 300));
const IDLE_S = Number(option('--idle', 15));
const IDLE_RUNS = Number(option('--idle-runs', 3));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (x) => (x === undefined || Number.isNaN(x) ? '-' : x.toFixed(1));
const gz = (b) => gzipSync(b, { level: 9 }).length;

// ---- Sizes -----------------------------------------------------------------------------

function sizes() {
  const dir = h.distDir();
  let raw = 0, z = 0;
  console.log('The page\'s files (gzip -9):');
  for (const name of readdirSync(dir).sort()) {
    const data = readFileSync(join(dir, name));
    raw += data.length;
    z += gz(data);
    console.log(`  ${name.padEnd(22)} ${String(data.length).padStart(7)} B   gzipped ${String(gz(data)).padStart(6)} B`);
  }
  console.log(`  ${'all'.padEnd(22)} ${String(raw).padStart(7)} B   gzipped ${String(z).padStart(6)} B (${fmt(z / 1024)} KB)`);
}

// Everything the server sends on a first visit in a fresh Chromium, until the worker
// has the page's files.
async function firstVisit(server) {
  const b = await h.launchBrowser();
  try {
    server.served.length = 0;
    const page = await h.openGame(b.browser, server.url);
    await h.waitUntil(() => page.evaluate(async () => {
      const names = await caches.keys();
      return names.length === 1 && (await (await caches.open(names[0])).keys()).length === 6 &&
             !!navigator.serviceWorker.controller;
    }), 15000, 100);
    await h.sleep(500);
    const sent = server.served.slice();
    const raw = sent.reduce((s, [, body]) => s + body.length, 0);
    const z = sent.reduce((s, [, body]) => s + gz(body), 0);
    console.log(`\nA first visit in Chromium, the worker's fetches included: ${sent.length} files, ` +
                `${raw} B, gzipped ${z} B (${fmt(z / 1024)} KB):`);
    console.log(`  ${sent.map(([path]) => path).join(' ')}`);
  } finally {
    await b.close();
  }
}

// ---- CPU of the browser's process tree --------------------------------------------------

const TICKS = 100;  // USER_HZ on Linux

function processTree(root) {
  const parents = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parents.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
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

// The CPU of all the browser's processes over IDLE_S seconds with `page` at rest on
// `url`, measured after 5 s, once what a navigation starts or ends has settled.
async function idleCpu(browser, page, url, game) {
  await page.goto(url);
  if (game) await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 20000 });
  await h.sleep(5000);
  const t0 = performance.now(), c0 = cpuTicks(processTree(browser.pid));
  await h.sleep(IDLE_S * 1000);
  const c1 = cpuTicks(processTree(browser.pid)), t1 = performance.now();
  return ((c1 - c0) / TICKS) / ((t1 - t0) / 1000) * 100;
}

// Floor pages served beside the game: one that wakes every 10 ms (what the platform's
// own refresh pass would cost), one every 25 ms (the game's own pauses), a blank one.
const FLOORS = {
  'timer-10ms.html': '<!doctype html><title>10 ms</title><script>(function t(){setTimeout(t,10)})()</script>',
  'timer-25ms.html': '<!doctype html><title>25 ms</title><script>(function t(){setTimeout(t,25)})()</script>',
  'blank.html': '<!doctype html><title>blank</title>',
};

// ---- Latency: from the input event to the putImageData that shows the key pressed -----

function instrument() {
  window.pelocadesBench = { key: [], touch: [], pressedAt: null, kind: null };
  const b = window.pelocadesBench;
  window.addEventListener('keydown', (e) => {
    if (e.code === 'Space' && !e.repeat) { b.pressedAt = performance.now(); b.kind = 'key'; }
  }, true);
  window.addEventListener('pointerdown', () => { b.pressedAt = performance.now(); b.kind = 'touch'; }, true);
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function(...a) {
    put.apply(this, a);
    if (b.pressedAt === null) return;
    // The pressed key's top edge, at the device pixel with that game pixel's centre
    // where the page draws the screen at the size shown (mostly yellow, then).
    const k = this.canvas.width / 640;
    const d = this.getImageData(Math.floor(300.5 * k), Math.floor(296.5 * k), 1, 1).data;
    if (k === 1 ? d[0] === 255 && d[1] === 255 && d[2] === 85 : d[0] >= 128 && d[2] <= 128) {
      b[b.kind].push(performance.now() - b.pressedAt);
      b.pressedAt = null;
    }
  };
}

async function presses(page, how, n) {
  for (let i = 0; i < n; ++i) {
    await how.down(page);
    await h.sleep(60);
    await how.up(page);
    await h.sleep(60 + Math.random() * 100);  // four passes wide: every phase alike
  }
}

async function measureEngine(engine, server) {
  const b = await launch(engine);
  const url = (name) => new URL(name, server.url).href;
  const lines = [`\n${engine}:`];
  try {
    const page = await b.newPage();
    // Page load to first frame: the first visit, then visits with the worker.
    const firsts = [];
    for (let i = 0; i < LOADS; ++i) {
      await page.goto(i === 0 ? server.url : server.url + `?load=${i}`);
      await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 20000 });
      firsts.push(await page.evaluate(() => Module.pelocadesFirstFrame));
    }
    const later = firsts.slice(1);
    lines.push(`  page load to first frame (navigation start to the first putImageData): first visit ${fmt(firsts[0])} ms; ` +
               `${later.length} later loads median ${fmt(median(later))} ms, max ${fmt(Math.max(...later))} ms`);

    const idle = {};
    for (const name of Object.keys(FLOORS)) idle[name] = await idleCpu(b, page, url(name), false);
    // The game at rest, and with a gamepad connected and untouched (the page polls it at
    // each turn), taking turns: the median of each.
    const rest = [], gamepad = [];
    for (let i = 0; i < IDLE_RUNS; ++i) {
      rest.push(await idleCpu(b, page, server.url, true));
      gamepad.push(await idleCpu(b, page, url('gamepad.html?gamepad=0'), true));
    }
    idle.game = median(rest);
    idle.gamepad = median(gamepad);
    lines.push(`  idle CPU of all its processes over ${IDLE_S} s (% of one core): the game at rest ${idle.game.toFixed(2)}, ` +
               `with a gamepad connected and untouched ${idle.gamepad.toFixed(2)} (${(idle.gamepad / idle.game).toFixed(2)} x; ` +
               `medians of ${IDLE_RUNS} taking turns: ${rest.map((x) => x.toFixed(2)).join(', ')} and ` +
               `${gamepad.map((x) => x.toFixed(2)).join(', ')}), ` +
               `a 10 ms timer page ${idle['timer-10ms.html'].toFixed(2)}, a 25 ms timer page ${idle['timer-25ms.html'].toFixed(2)}, ` +
               `a blank page ${idle['blank.html'].toFixed(2)}`);

    await page.goto(server.url + '?bench');
    await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 20000 });
    await page.evaluate(instrument);
    await h.sleep(300);
    await presses(page, h.BY_KEY, PRESSES);
    await presses(page, h.BY_TOUCH, PRESSES);
    const lat = await page.evaluate(() => window.pelocadesBench);
    for (const [kind, what] of [['key', 'Space key'], ['touch', engine === 'webkit' ? 'touch (arrives as the mouse)' : 'touch']]) {
      const xs = lat[kind];
      lines.push(`  ${what} press to canvas, ${xs.length} of ${PRESSES} presses: median ${fmt(median(xs))} ms, ` +
                 `max ${fmt(Math.max(...xs))} ms, min ${fmt(Math.min(...xs))} ms`);
    }
  } catch (e) {
    lines.push(`  not measured: ${e.message}`);
  } finally {
    await b.close();
  }
  console.log(lines.join('\n'));
}

async function main() {
  sizes();
  const { mkdtempSync, cpSync, writeFileSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const dir = mkdtempSync(join(tmpdir(), 'pelocades-bench-'));
  cpSync(h.distDir(), dir, { recursive: true });
  for (const [name, body] of Object.entries(FLOORS)) writeFileSync(join(dir, name), body);
  writeFileSync(join(dir, 'gamepad.html'), withScriptedGamepads(readFileSync(join(dir, 'index.html'), 'utf8')));
  const server = await h.startServerAt(dir, '/');
  const counting = await h.serve(false);
  try {
    await firstVisit(counting);
    for (const engine of ENGINE_LIST) await measureEngine(engine, server);
  } finally {
    await server.close();
    await counting.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
