// The page's service worker: keeps the page's files so that after one visit it plays
// with the network gone, and opens at once. The build writes BUILD (a hash of all the
// files) and FILES (each file's integrity hash) below; a new build is a new worker
// with a new cache, which replaces the old one. Everything is relative to the
// worker's own folder, so the page works from any subpath.
const BUILD = '@BUILD@';
const FILES = '@FILES@';

const PREFIX = 'pelocades@' + self.registration.scope + '#';
const CACHE = PREFIX + BUILD;
const url = (name) => new URL(name, self.registration.scope).href;

// The files as this build made them. The browser's HTTP cache already has most of
// them from the visit that installs the worker, so they are not downloaded twice;
// a cached copy from an older build fails its integrity check and is fetched anew.
async function fetchFile(name) {
  const integrity = FILES[name];
  try {
    return await fetch(url(name), { cache: 'force-cache', integrity });
  } catch (e) {
    return fetch(url(name), { cache: 'reload', integrity });
  }
}

// A file that cannot be kept: the pages of this folder are told which, and why (a
// fetch with the build's hash fails the same way for a missing file, a network error
// and a copy of another build, so it is fetched once more without the hash to tell).
async function tellMissing(name) {
  let why;
  try {
    const response = await fetch(url(name), { cache: 'no-store' });
    why = response.ok ? 'is not the file of this build' :
      `answered ${response.status}${response.statusText ? ' ' + response.statusText : ''}`;
  } catch (e) {
    why = 'did not arrive (the network or the server failed)';
  }
  for (const client of await self.clients.matchAll({ includeUncontrolled: true, type: 'window' }))
    client.postMessage({ pelocadesFile: name, why });
}

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    await Promise.all(Object.keys(FILES).map(async (name) => {
      let response = null;
      try {
        response = await fetchFile(name);
      } catch (e) {}
      if (!response || !response.ok) {
        await tellMissing(name);
        throw new Error(`${name} cannot be kept`);
      }
      await cache.put(url(name), response);
    }));
    await self.skipWaiting();
  })());
});

// Older builds' caches of this folder go; those of pages in other folders stay.
self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys())
      if (name.startsWith(PREFIX) && name !== CACHE) await caches.delete(name);
    await self.clients.claim();
  })());
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const where = new URL(request.url);
  where.search = '';
  where.hash = '';
  let key = where.href;
  if (key === url('./') || key === url('index.html')) key = url('index.html');
  else if (!Object.keys(FILES).some((name) => url(name) === key)) return;  // not ours
  event.respondWith((async () => {
    const cached = await (await caches.open(CACHE)).match(key);
    return cached || fetch(request);
  })());
});
