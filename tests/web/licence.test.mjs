// The page names its licence: a link under the frame, off the game's screen, to the
// licence's text served with the page (LICENSE.txt, the MIT licence of the authors).
// Run: node --test tests/web/ (after building dist/web and a native build).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import * as h from './harness.mjs';

let server;
before(async () => { server = await h.serve(false); });
after(() => server.close());

test('the page links the licence under the frame, served with the page', async () => {
  const b = await h.launchBrowser();
  try {
    const page = await h.openGame(b.browser, server.url);
    await page.setViewport({ width: 1024, height: 768 });  // a desktop's: room below the frame
    const { href, link, frame, canvas } = await page.$eval('#about a', (a) => {
      const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
      return { href: a.href, link: box(a), frame: box(document.getElementById('frame')),
               canvas: box(document.getElementById('screen')) };
    });
    assert.equal(href, new URL('LICENSE.txt', server.url).href);
    assert.ok(link[1] >= frame[3], `the link (${link}) is not below the frame (${frame})`);
    assert.ok(link[1] >= canvas[3], `the link (${link}) overlaps the canvas (${canvas})`);
    const text = await page.evaluate(async (u) => { const r = await fetch(u); return [r.status, await r.text()]; }, href);
    assert.equal(text[0], 200);
    assert.match(text[1], /^MIT License\n\nCopyright \(c\) \d{4} The Pelocades authors\n/);
    assert.deepEqual(page.errors, []);
  } finally {
    await b.close();
  }
});
