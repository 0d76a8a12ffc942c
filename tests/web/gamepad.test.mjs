// Gamepads on the page, in each of the three engines (engines.mjs): a scripted
// navigator.getGamepads (scripted_gamepads.mjs), put into the page before any of its
// scripts runs (a copy of the page with one more script at the top of its head, served
// as the page is), plays gamepads that the page sees through the Gamepad API as it sees
// real ones: plugged in with gamepadconnected, polled, unplugged with
// gamepaddisconnected. A hold by a button pixel for pixel and its saved score,
// triggers, the buttons that do nothing, two gamepads, a gamepad with the Space key,
// one unplugged mid-hold, one without the standard mapping, Back as Esc, and one the
// page could see as it loaded.
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { ENGINES, launch } from './engines.mjs';
import * as h from './harness.mjs';
import { withScriptedGamepads } from './scripted_gamepads.mjs';

// The standard mapping's buttons.
const A = 0, B = 1, X = 2, LEFT_SHOULDER = 4, LEFT_TRIGGER = 6, RIGHT_TRIGGER = 7, BACK = 8, START = 9,
  LEFT_STICK = 10, DPAD_UP = 12, GUIDE = 16;

let renderer, reader, server, folder;

before(async () => {
  renderer = new h.Renderer();
  reader = await h.ReadoutReader.create(renderer);
  folder = mkdtempSync(join(tmpdir(), 'pelocades-gamepad-page-'));
  cpSync(h.distDir(), folder, { recursive: true });
  const index = join(folder, 'index.html');
  writeFileSync(index, withScriptedGamepads(readFileSync(index, 'utf8')));
  server = await h.serve(false, folder);
});

after(async () => {
  renderer.close();
  if (server) await server.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const gamepads = (page, name, ...args) =>
  page.evaluate((n, a) => { window.scriptedGamepads[n](...a); }, name, args);

// Holds and lets go through a gamepad's button: for h.holdSpace.
const byButton = (index, number) => ({
  down: (page) => gamepads(page, 'set', index, number, 1),
  up: (page) => gamepads(page, 'set', index, number, 0),
});

const shownPressed = async (page) => (await h.pixel(page, h.PRESSED_PROBE)).join() === h.YELLOW.join();
const shownRaised = async (page) => (await h.pixel(page, h.RAISED_PROBE)).join() === h.YELLOW.join() &&
                                    (await h.pixel(page, h.PRESSED_PROBE)).join() === h.BLUE.join();

async function expectShown(page, shown, what) {
  assert.ok(await h.waitUntil(() => shown(page), 3000, 5), `${what}: not shown within 3 s`);
}

// `shown` stays true long enough for a change to show had there been one.
async function expectKept(page, shown, what, ms = 300) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    assert.ok(await shown(page), what);
    await h.sleep(20);
  }
}

// After a hold known to have lasted between `least` and `most` ms: the key raised, and
// the readout's score within those bounds (a tenth either side). Gives the score.
async function expectScored(page, least, most, what) {
  await expectShown(page, shownRaised, `${what}: the key raised`);
  const score = reader.read(await h.grab(page));
  assert.ok(score !== null && score >= least / 100 - 1 && score <= most / 100 + 1,
            `${what}: held ${least}..${most} ms, the readout shows ${score}`);
  return score;
}

async function timed(fn) {
  const start = Date.now();
  await fn();
  return [start, Date.now()];
}

for (const engine of ENGINES) {
  describe(`gamepads in ${engine}`, () => {
    let browser, page, best = 0;

    before(async () => {
      browser = await launch(engine);
      page = await h.openGame(browser, server.url);
      await h.expectScreen(page, await renderer.startup(0), `${engine}: start-up screen`);
    });

    after(async () => {
      if (browser) await browser.close();
    });

    test('a gamepad plugged in: a button held for 1.2 s holds like Space, pixel for pixel, its score stored', async () => {
      await gamepads(page, 'plug', 0);
      const score = await h.holdSpace(page, renderer, reader, best, 1200, byButton(0, A));
      assert.ok(score >= 11, `a hold of 1.2 s scored ${score}`);
      const expected = await h.afterHold(renderer, best, score);
      await h.expectScreen(page, expected, `${engine}: after the gamepad hold`);
      await h.expectStill(page, expected, `${engine}: after the gamepad hold`, 5);
      best = score;
      await page.evaluate(() => Module.pelocadesStored());
      assert.deepEqual(await h.storedScoreFile(page), await renderer.record(score), 'score.dat after the hold');
    });

    test('a trigger holds once past half-way; Start, the pad, the sticks\' buttons and the guide do nothing', async () => {
      await gamepads(page, 'set', 0, RIGHT_TRIGGER, 0.3);
      for (const n of [START, DPAD_UP, LEFT_STICK, GUIDE]) await gamepads(page, 'set', 0, n, 1);
      await expectKept(page, shownRaised, 'a trigger at 0.3 or another button pressed the key', 500);
      for (const n of [START, DPAD_UP, LEFT_STICK, GUIDE]) await gamepads(page, 'set', 0, n, 0);
      const [, pressed] = await timed(() => gamepads(page, 'set', 0, RIGHT_TRIGGER, 0.8));
      await expectShown(page, shownPressed, 'the trigger past half-way');
      await h.sleep(500);
      const [released] = await timed(() => gamepads(page, 'set', 0, RIGHT_TRIGGER, 0.2));
      const score = await expectScored(page, released - pressed - 100, released - pressed + 400, 'the trigger');
      best = Math.max(best, score);
    });

    test('two gamepads, and a gamepad with the Space key: the hold lasts until the last lets go', async () => {
      await gamepads(page, 'plug', 1);
      const [pressed] = await timed(() => gamepads(page, 'set', 0, A, 1));
      await expectShown(page, shownPressed, 'held by gamepad 0');
      await gamepads(page, 'set', 1, LEFT_TRIGGER, 1);
      await gamepads(page, 'set', 0, A, 0);
      await expectKept(page, shownPressed, 'gamepad 0 let go: the key raised while gamepad 1 holds');
      await page.keyboard.down(' ');
      await gamepads(page, 'set', 1, LEFT_TRIGGER, 0);
      await expectKept(page, shownPressed, 'gamepad 1 let go: the key raised while Space is held');
      await gamepads(page, 'set', 1, LEFT_SHOULDER, 1);
      await page.keyboard.up(' ');
      await expectKept(page, shownPressed, 'Space let go: the key raised while gamepad 1 holds');
      const [, released] = await timed(() => gamepads(page, 'set', 1, LEFT_SHOULDER, 0));
      const score = await expectScored(page, 0, released - pressed, 'two gamepads and the key');
      assert.ok(score >= 8, `a hold of about a second scored ${score}`);
      best = Math.max(best, score);
    });

    test('a gamepad unplugged mid-hold ends the hold there', async () => {
      const [, pressed] = await timed(() => gamepads(page, 'set', 1, B, 1));
      await expectShown(page, shownPressed, 'held by gamepad 1');
      await h.sleep(700);
      const [unplugged] = await timed(() => gamepads(page, 'unplug', 1));
      const score = await expectScored(page, unplugged - pressed - 100, unplugged - pressed + 400, 'unplugged');
      best = Math.max(best, score);
      await h.expectScreen(page, await renderer.picture('start', best, 'key', 0, 'number', score, ...h.SCORE_READOUT),
                           `${engine}: after the unplugged hold`);
    });

    test('without the standard mapping a gamepad does nothing', async () => {
      await gamepads(page, 'plug', 2, '');
      await gamepads(page, 'set', 2, A, 1);
      await expectKept(page, shownRaised, 'a gamepad without the standard mapping pressed the key', 500);
      await gamepads(page, 'unplug', 2);
    });

    test('Back is Esc: the program ends once it is let go', async () => {
      await gamepads(page, 'set', 0, BACK, 1);
      await h.sleep(800);
      assert.equal(await h.programStatus(page), undefined, 'the program ended while Back was held');
      await gamepads(page, 'set', 0, BACK, 0);
      assert.ok(await h.waitUntil(async () => (await h.programStatus(page)) !== undefined, 5000, 20),
                'the program still runs 5 s after Back was let go');
      assert.equal(await h.programStatus(page), 0);
    });

    test('a gamepad the page could see as it loaded holds with no event', async () => {
      await page.evaluate(() => Module.pelocadesStored());
      await page.goto(new URL('?gamepad=3', server.url).href);
      await page.waitForFunction(() => window.Module && Module.pelocadesFrames > 0, { timeout: 20000 });
      await h.expectScreen(page, await renderer.startup(best), `${engine}: start-up screen, best ${best}`);
      const score = await h.holdSpace(page, renderer, reader, best, 600, byButton(3, X));
      assert.ok(score >= 5, `a hold of 0.6 s scored ${score}`);
      assert.deepEqual(page.errors, []);
    });
  });
}
