// Plays the release's web archive as a host would serve it: unpacked into a folder
// served at a path below the site's root (not at its root), by a plain static server.
//   node tests/web/play_zip.mjs UNPACKED_FOLDER
// The start-up screen, a hold of Space counted on the readout, the licence linked and
// served with the page; PELOCADES_RENDER as for the browser tests. Exits 1 on a fault.
import { mkdirSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import * as h from './harness.mjs';
import { startServer } from '../../tools/serve-web.mjs';

const folder = process.argv[2];
if (!folder) {
  console.error('usage: node tests/web/play_zip.mjs UNPACKED_FOLDER');
  process.exit(2);
}
const site = mkdtempSync(join(tmpdir(), 'pelocades-site-'));
mkdirSync(join(site, 'games'));
symlinkSync(resolve(folder), join(site, 'games', 'pelocades'));
const { server, url: root } = await startServer({ dir: site, isolation: false });
const url = new URL('games/pelocades/', root).href;
const renderer = new h.Renderer();
const b = await h.launchBrowser();
let status = 0;
try {
  const page = await h.openGame(b.browser, url);
  await h.expectScreen(page, await renderer.startup(0), `start-up screen at ${url}`);
  const reader = await h.ReadoutReader.create(renderer);
  const score = await h.holdSpace(page, renderer, reader, 0, 600);
  const href = await page.$eval('#about a', (a) => a.href);
  const [code, text] = await page.evaluate(async (u) => { const r = await fetch(u); return [r.status, await r.text()]; }, href);
  if (href !== new URL('LICENSE.txt', url).href || code !== 200 || !text.startsWith('MIT License'))
    throw new Error(`the licence link ${href} gives ${code}: ${text.slice(0, 40)}`);
  if (page.errors.length) throw new Error(`the page reported errors: ${page.errors.join('; ')}`);
  console.log(`play_zip: played at ${url}: start-up screen, a hold of ${score}, the licence at ${href}`);
} catch (e) {
  console.error(`play_zip: FAILED: ${e.message}`);
  status = 1;
} finally {
  await b.close();
  renderer.close();
  server.close();
  rmSync(site, { recursive: true, force: true });
}
process.exit(status);
