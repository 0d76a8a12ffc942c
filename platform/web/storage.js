// The program's working folder, /pelocades, kept in IndexedDB (emscripten's IDBFS):
// loaded before main starts, and stored again after every close of a file opened for
// writing, so that score.dat survives reloads and restarts of the browser. Where the
// browser refuses storage (private modes, blocked site data) the folder stays in
// memory and the game plays on with its best score kept there.

Module.pelocadesStorage = 'starting';
Module.pelocadesStored = function() { return Promise.resolve(); };
Module.preRun = Module.preRun || [];
Module.preRun.push(function() {
  const folder = '/pelocades';
  FS.mkdir(folder);
  let stored = false;
  try {
    stored = typeof indexedDB !== 'undefined' && !!indexedDB;
  } catch (e) {
    stored = false;  // a getter that throws: storage is blocked
  }
  FS.mount(stored ? IDBFS : MEMFS, {}, folder);
  FS.chdir(folder);
  if (!stored) {
    Module.pelocadesStorage = 'memory';
    return;
  }

  let syncing = false, again = false;
  const waiting = [];
  const store = function() {
    if (Module.pelocadesStorage !== 'indexeddb') return;
    if (syncing) {
      again = true;
      return;
    }
    syncing = true;
    FS.syncfs(false, function(err) {
      syncing = false;
      if (err) Module.pelocadesStorage = 'memory';
      if (again) {
        again = false;
        store();
      } else {
        waiting.splice(0).forEach((f) => f());
      }
    });
  };
  // Resolves once everything closed so far is in IndexedDB (or storage failed).
  Module.pelocadesStored = function() {
    return new Promise((resolve) => {
      if (!syncing) resolve();
      else waiting.push(resolve);
    });
  };

  // emscripten's FS tells nothing on a close: wrap it.
  const close = FS.close;
  FS.close = function(stream) {
    const written = (stream.flags & 3) !== 0 && stream.path && stream.path.startsWith(folder + '/');
    const result = close.apply(this, arguments);
    if (written) store();
    return result;
  };

  addRunDependency('pelocades-storage');
  let done = false;
  const ready = function(err) {
    if (done) return;
    done = true;
    Module.pelocadesStorage = err ? 'memory' : 'indexeddb';
    removeRunDependency('pelocades-storage');
  };
  // A browser that never answers (a blocked database) must not keep the game from
  // starting.
  setTimeout(() => ready('IndexedDB did not answer'), 3000);
  // The database is opened here rather than by IDBFS, so that every way a browser can
  // refuse it (a throw, an error event) ends in the in-memory folder; IDBFS then
  // finds it open in its cache.
  let req;
  try {
    req = indexedDB.open(folder, IDBFS.DB_VERSION);
  } catch (e) {
    ready(e);
    return;
  }
  req.onupgradeneeded = function() {
    const db = req.result;
    const files = db.objectStoreNames.contains(IDBFS.DB_STORE_NAME)
        ? req.transaction.objectStore(IDBFS.DB_STORE_NAME) : db.createObjectStore(IDBFS.DB_STORE_NAME);
    if (!files.indexNames.contains('timestamp')) files.createIndex('timestamp', 'timestamp', { unique: false });
  };
  req.onerror = function(e) {
    if (e && e.preventDefault) e.preventDefault();
    ready(req.error || 'IndexedDB refused');
  };
  req.onsuccess = function() {
    if (done) {  // too late: the game already plays from memory
      req.result.close();
      return;
    }
    IDBFS.dbs[folder] = req.result;
    try {
      FS.syncfs(true, ready);
    } catch (e) {
      ready(e);
    }
  };
});
