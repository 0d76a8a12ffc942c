// ./play --web serves the page at one address, the same on every run: the browser keeps
// the best score, an installed app and its offline copy by address. A second run while
// the first still serves says that the port is taken and how to choose another, and
// ends with a failure status, instead of moving to another address.
// Run: node --test tests/web/ (after tools/build-web.sh; ./play builds nothing new then).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { test } from 'node:test';

import * as h from './harness.mjs';
import { DEFAULT_PORT } from '../../tools/serve-web.mjs';

// Starts ./play --web with `args`; resolves once it prints its address (then `stop()`
// ends it) or once it ends. Gives { address, stderr, status, stop }.
function playWeb(args = []) {
  const proc = spawn(join(h.ROOT, 'play'), ['--web', ...args], { cwd: h.ROOT, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '', stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const ended = new Promise((r) => proc.once('exit', (code) => r(code)));
  const stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill();
    await ended;
  };
  return new Promise((resolve, reject) => {
    // The build step may have work to do on a fresh checkout: a generous bound.
    const timer = setTimeout(() => { stop(); reject(new Error(`./play --web printed no address in 120 s: ${stdout} ${stderr}`)); }, 120000);
    proc.stdout.on('data', (d) => {
      stdout += d;
      const m = / at (http:\/\/\S+)/.exec(stdout);
      if (m) {
        clearTimeout(timer);
        resolve({ address: m[1], stderr, status: undefined, stop });
      }
    });
    ended.then((status) => {
      clearTimeout(timer);
      resolve({ address: null, stderr, status, stop });
    });
  });
}

test('./play --web serves at one address on every run; with the port taken it says so and fails', async () => {
  const taken = new RegExp(`port ${DEFAULT_PORT} on 127\\.0\\.0\\.1 is taken; choose another with --port N \\(\\./play --web --port N\\)`);
  const first = await playWeb();
  try {
    if (first.address === null) {
      // Something else on this machine holds the port: then every run says the same.
      assert.match(first.stderr, taken);
      assert.equal(first.status, 1);
      return;
    }
    assert.equal(first.address, `http://127.0.0.1:${DEFAULT_PORT}/`);
    const page = await fetch(first.address);
    assert.equal(page.status, 200);
    assert.match(await page.text(), /<title>Pelocades<\/title>/);

    const second = await playWeb();
    await second.stop();
    assert.equal(second.address, null, `a second run served at ${second.address}`);
    assert.equal(second.status, 1, 'exit status of a run that found its port taken');
    const lines = second.stderr.trim().split('\n').filter((l) => /port/.test(l));
    assert.equal(lines.length, 1, `what the second run said: ${second.stderr}`);
    assert.match(lines[0], taken);
  } finally {
    await first.stop();
  }
  const third = await playWeb();
  try {
    assert.equal(third.address, first.address, 'a later run serves at another address');
  } finally {
    await third.stop();
  }
});

test('./play --web --port N serves on N, and a bad port number is refused', async () => {
  const port = await new Promise((ok) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => ok(p)); });
  });
  const run = await playWeb(['--port', String(port)]);
  try {
    assert.equal(run.address, `http://127.0.0.1:${port}/`);
  } finally {
    await run.stop();
  }
  const bad = await playWeb(['--port', 'eighty']);
  assert.equal(bad.address, null);
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /--port takes a port number from 1 to 65535 \(or 0 for any free port\), not eighty/);
});
