// The program's working folder, /pelocades, kept in IndexedDB: the folder is a memory
// file system filled from the database before main starts, and each file closed after
// being opened for writing is stored again, so that score.dat survives reloads and
// restarts of the browser. The database keeps the layout of emscripten's IDBFS (one
// store "FILE_DATA" of {timestamp, mode, contents} by path), so what an earlier
// version of the page stored is read as before.
//
// - Repair: on load every entry is looked at; a file of the folder in a form that can
//   be read is kept (a timestamp that is not a date, or contents that are not bytes,
//   are rewritten), anything else (a folder, a device, an entry under a folder, a
//   stray key) is removed. One bad entry never puts the page off storage.
// - Tabs: other tabs of the page share the database. The store, one read-write
//   transaction, keeps a valid stored record with a higher score than the one written,
//   so that a tab never replaces another's better best; and each tab tells the others
//   what it stored (a BroadcastChannel), so that their copy of the record, which their
//   next save reads, holds the better best too.
// - Where the browser refuses storage, or the database fails, is busy beyond 3 s
//   (another tab's long transaction), is full or is cleared, the folder stays in memory,
//   the game plays on with its best kept there, and the notice says so. Storage is
//   tried again at each save and when the page gets the focus; the first store that
//   succeeds (or one that was only slow and completes) ends that, and the notice says
//   so. A load that was only slow still fills the folder when it completes, a better
//   stored record winning. A store that fails or never answers never holds up the end
//   notice.
// - Leaving: when the page is hidden or left (visibilitychange, pagehide, beforeunload)
//   the program is let run its pending step at once (library.js), so that a hold ended
//   just before is saved, and what the folder holds that the database does not is put
//   in a transaction committed at once: a browser keeps a committed transaction after
//   the page has gone, but never runs the page's callbacks again, so there the look at
//   the stored record comes after instead (if the page stays).

Module.pelocadesStorage = 'starting';
Module.pelocadesStored = function() { return Promise.resolve(); };
Module.preRun = Module.preRun || [];
Module.preRun.push(function() {
  const folder = '/pelocades';
  const STORE = 'FILE_DATA';
  const RECORD = folder + '/score.dat';
  const S_IFMT = 0o170000, S_IFREG = 0o100000;
  // A database that does not answer within this long is taken as lost.
  const ANSWER_MS = 3000;
  FS.mkdir(folder);
  FS.mount(MEMFS, {}, folder);
  FS.chdir(folder);

  let db = null;
  let warned = false;
  let copying = false;  // the folder's copy is being written from the database
  const known = {};     // path -> the contents the database is known to hold, as a string

  // The page's notice (index.html): a line of its own, never over the end notice.
  const say = function(text) {
    if (Module.pelocadesNotice) Module.pelocadesNotice('storage', text);
  };
  let unsay = null;
  const warn = function() {
    if (warned) return;
    warned = true;
    clearTimeout(unsay);
    say('Your best score cannot be kept in this browser: it lasts until the page is closed.');
  };
  // Storage refused, failing, busy or lost: memory until a store succeeds. A database
  // that failed or went is let go, and opened anew at the next try; a busy one is kept.
  const lose = function(letGo) {
    Module.pelocadesStorage = 'memory';
    if (letGo && db) {
      try {
        db.close();
      } catch (e) {}
      db = null;
    }
    warn();
  };
  // A store succeeded: out of memory mode, said for a while.
  const regain = function() {
    if (Module.pelocadesStorage === 'indexeddb') return;
    Module.pelocadesStorage = 'indexeddb';
    if (!warned) return;
    warned = false;
    say('Your best score is kept in this browser again.');
    clearTimeout(unsay);
    unsay = setTimeout(() => say(null), 10000);
  };
  const bytesKey = (bytes) => Array.prototype.join.call(bytes, ',');

  // ---- The record's check, as the game makes it: score and its digit sum ----------
  const digitSum = function(v) {
    let sum = 0;
    do {
      sum += v % 10;
      v = Math.trunc(v / 10);
    } while (v > 0);
    return sum;
  };
  // The record's score when its check word matches, else null; a short file reads as
  // padded with zeros.
  const validScore = function(bytes) {
    const b = new Uint8Array(8);
    b.set(bytes.subarray(0, 8));
    const view = new DataView(b.buffer);
    const score = view.getInt32(0, true);
    return view.getInt32(4, true) === digitSum(score) ? score : null;
  };

  // ---- Entries -------------------------------------------------------------------
  const asBytes = function(c) {
    if (c instanceof Uint8Array) return c;
    if (ArrayBuffer.isView(c)) return new Uint8Array(c.buffer, c.byteOffset, c.byteLength).slice();
    if (c instanceof ArrayBuffer) return new Uint8Array(c.slice(0));
    if (Array.isArray(c) && c.every((x) => Number.isInteger(x) && x >= 0 && x < 256)) return Uint8Array.from(c);
    return null;
  };
  const asDate = function(t) {
    if (t instanceof Date && !isNaN(t.getTime())) return t;
    const d = typeof t === 'string' || typeof t === 'number' ? new Date(t) : null;
    return d && !isNaN(d.getTime()) ? d : new Date();
  };
  // What to do with a stored entry: null to remove it, else the entry in the form
  // kept, with `changed` when it must be rewritten.
  const recognise = function(key, value) {
    if (typeof key !== 'string' || !key.startsWith(folder + '/')) return null;
    const name = key.slice(folder.length + 1);
    if (name === '' || name.includes('/') || name === '.' || name === '..') return null;
    if (!value || typeof value !== 'object') return null;
    const mode = value.mode;
    if (!Number.isInteger(mode) || (mode & S_IFMT) !== S_IFREG) return null;
    const contents = asBytes(value.contents);
    if (!contents) return null;
    const timestamp = asDate(value.timestamp);
    const entry = { timestamp: timestamp, mode: mode, contents: contents };
    entry.changed = timestamp !== value.timestamp || contents !== value.contents;
    return entry;
  };
  const localEntry = function(path) {
    const stat = FS.stat(path);
    return { timestamp: new Date(stat.mtime), mode: stat.mode, contents: FS.readFile(path) };
  };
  const writeLocal = function(path, entry) {
    copying = true;
    try {
      FS.writeFile(path, entry.contents);
      FS.chmod(path, entry.mode & 0o7777);
      FS.utime(path, entry.timestamp.getTime(), entry.timestamp.getTime());
    } finally {
      copying = false;
    }
  };

  // ---- The database ----------------------------------------------------------------
  // Opens the database at whatever version it has, adding the store or its index when
  // missing; gives it, or null when the browser refuses or does not answer.
  const open = function(done) {
    let answered = false;
    const answer = function(result) {
      if (answered) {
        if (result) result.close();
        return;
      }
      answered = true;
      clearTimeout(timer);
      done(result);
    };
    const timer = setTimeout(() => answer(null), ANSWER_MS);
    const attempt = function(version) {
      let req;
      try {
        req = version ? indexedDB.open(folder, version) : indexedDB.open(folder);
      } catch (e) {
        answer(null);
        return;
      }
      req.onupgradeneeded = function() {
        const d = req.result;
        const files = d.objectStoreNames.contains(STORE) ? req.transaction.objectStore(STORE) : d.createObjectStore(STORE);
        if (!files.indexNames.contains('timestamp')) files.createIndex('timestamp', 'timestamp', { unique: false });
      };
      req.onerror = function(e) {
        if (e && e.preventDefault) e.preventDefault();
        answer(null);
      };
      req.onsuccess = function() {
        const d = req.result;
        let whole = false;
        try {
          whole = d.objectStoreNames.contains(STORE) &&
                  d.transaction(STORE, 'readonly').objectStore(STORE).indexNames.contains('timestamp');
        } catch (e) {}
        if (!whole && !version) {
          const next = d.version + 1;
          d.close();
          attempt(next);
          return;
        }
        if (!whole) {
          d.close();
          answer(null);
          return;
        }
        // Another tab upgrading the database: let go, and open it again when next needed.
        d.onversionchange = function() {
          d.close();
          if (db === d) db = null;
        };
        // Closed by the browser (the site's data cleared): storage is lost.
        d.onclose = function() {
          if (db !== d) return;
          for (const path in known) delete known[path];
          lose(true);
        };
        answer(d);
      };
    };
    try {
      if (typeof indexedDB === 'undefined' || !indexedDB) {
        answer(null);
        return;
      }
    } catch (e) {
      answer(null);  // a getter that throws: storage is blocked
      return;
    }
    attempt(0);
  };
  const withDb = function(done) {
    if (db) return done(db);
    open(function(d) {
      db = d;
      done(d);
    });
  };

  // One transaction over the store: `work(store, tx)` queues its requests; `done(ok)`
  // follows once it has committed or failed, and `slow()` (when given) if it has not
  // within ANSWER_MS; a slow one may still complete after that (another tab's long
  // transaction ended), and then `done(true)` follows all the same.
  const transact = function(d, mode, work, done, slow) {
    let finished = false;
    const finish = function(ok) {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      done(ok);
    };
    const timer = setTimeout(() => {
      if (slow) slow();
      else finish(false);
    }, ANSWER_MS);
    try {
      const tx = d.transaction(STORE, mode);
      tx.oncomplete = () => finish(true);
      tx.onerror = function(e) {
        if (e && e.preventDefault) e.preventDefault();
        finish(false);
      };
      tx.onabort = () => finish(false);
      work(tx.objectStore(STORE), tx);
    } catch (e) {
      finish(false);
    }
  };
  // Where the browser has it: the transaction committed now, its requests all queued.
  const commit = function(tx) {
    try {
      if (tx.commit) tx.commit();
    } catch (e) {}
  };

  // ---- Load: repair and fill the folder --------------------------------------------
  addRunDependency('pelocades-storage');
  let started = false;
  const ready = function(ok) {
    if (started) return;
    started = true;
    if (ok) Module.pelocadesStorage = 'indexeddb';
    else lose(false);
    removeRunDependency('pelocades-storage');
  };
  // What the load found, into the folder: before the program starts, all of it; after
  // (the load was slow and the program started without it), a file the folder lacks,
  // and a stored record only where it is valid and better than the folder's.
  const fill = function(found) {
    found.forEach(function(f) {
      let has = false;
      try {
        has = FS.isFile(FS.stat(f.path).mode);
      } catch (e) {}
      if (started && has && (f.path !== RECORD || !better(f.entry))) return;
      try {
        writeLocal(f.path, f.entry);
      } catch (e) {}  // a name the memory folder cannot take: left out
    });
  };
  open(function(d) {
    if (!d) return ready(false);
    db = d;
    const found = [];
    transact(d, 'readwrite', function(store) {
      store.openCursor().onsuccess = function(e) {
        const cursor = e.target.result;
        if (!cursor) return;
        const entry = recognise(cursor.key, cursor.value);
        if (!entry) {
          cursor.delete();
        } else {
          const changed = entry.changed;
          delete entry.changed;
          if (changed) cursor.update(entry);
          found.push({ path: cursor.key, entry: entry });
        }
        cursor.continue();
      };
    }, function(ok) {
      if (!ok) return ready(false);
      found.forEach((f) => { known[f.path] = bytesKey(f.entry.contents); });
      const late = started;
      fill(found);
      ready(true);
      if (late) store();  // the folder's own best into the database, and out of memory mode
    }, () => ready(false));
  });

  // ---- Other tabs: the record they stored ----------------------------------------
  // Taken into the folder's copy only when it is valid and better than the copy's own,
  // so that messages crossing each other never lower it.
  let tabs = null;
  const better = function(entry) {
    const theirs = validScore(entry.contents);
    if (theirs === null) return false;
    let ours = null;
    try {
      ours = validScore(FS.readFile(RECORD));
    } catch (e) {}
    return ours === null || theirs > ours;
  };
  try {
    tabs = typeof BroadcastChannel === 'function' ? new BroadcastChannel(folder) : null;
  } catch (e) {
    tabs = null;
  }
  if (tabs) {
    tabs.onmessage = function(e) {
      if (Module.pelocadesStorage !== 'indexeddb' || !e.data || e.data.path !== RECORD) return;
      const entry = recognise(RECORD, e.data.entry);
      if (!entry || !better(entry)) return;
      delete entry.changed;
      known[RECORD] = bytesKey(entry.contents);
      try {
        writeLocal(RECORD, entry);
      } catch (err) {}
    };
  }
  const tell = function(entry) {
    known[RECORD] = bytesKey(entry.contents);
    if (!tabs) return;
    try {
      tabs.postMessage({ path: RECORD, entry: entry });
    } catch (e) {}
  };

  // ---- Store: after a close, each file of the folder ---------------------------------
  const folderFiles = function() {
    try {
      return FS.readdir(folder).filter((n) => n !== '.' && n !== '..')
        .map((n) => folder + '/' + n).filter((p) => FS.isFile(FS.stat(p).mode));
    } catch (e) {
      return [];
    }
  };
  let storing = false, again = false, leaving = false;
  let looking = null;  // the store's transaction while it looks at the stored record
  const waiting = [];
  const settle = function() {
    storing = false;
    if (again) {
      again = false;
      store();
    } else {
      waiting.splice(0).forEach((f) => f());
    }
  };
  const store = function() {
    if (leaving) {
      storeNow();
      return;
    }
    if (storing) {
      again = true;
      return;
    }
    storing = true;
    let settled = false;
    const once = function() {
      if (settled) return;
      settled = true;
      settle();
    };
    withDb(function(d) {
      if (!d) {
        lose(true);
        return once();
      }
      const keep = [];  // records where the database holds a better one
      let told = null;  // the record stored, for the other tabs
      const put = [];   // what was put: [path, contents]
      let given = false;  // given up for a store at once (Module.pelocadesFlush)
      transact(d, 'readwrite', function(store, tx) {
        looking = { tx, giveUp: () => { given = true; } };
        folderFiles().forEach(function(path) {
          const local = localEntry(path);
          if (path !== RECORD) {
            store.put(local, path);
            put.push([path, local.contents]);
            return;
          }
          // The record: a valid stored one with a higher score stays, in the same
          // transaction as the look at it.
          const get = store.get(path);
          get.onsuccess = function() {
            const stored = recognise(path, get.result);
            const theirs = stored ? validScore(stored.contents) : null;
            const ours = validScore(local.contents);
            if (theirs !== null && (ours === null || theirs > ours)) {
              delete stored.changed;
              keep.push({ path: path, entry: stored });
            } else {
              store.put(local, path);
              put.push([path, local.contents]);
              told = local;
            }
            looking = null;
            commit(tx);
          };
        });
      }, function(ok) {
        looking = null;
        if (given) {
          // The store at once holds what this one would have put.
        } else if (!ok) {
          lose(true);
        } else {
          put.forEach(([path, contents]) => { known[path] = bytesKey(contents); });
          keep.forEach(function(k) {
            known[k.path] = bytesKey(k.entry.contents);
            try {
              writeLocal(k.path, k.entry);
            } catch (e) {}
          });
          if (told) tell(told);
          regain();
        }
        once();
      }, function() {
        lose(false);  // busy: the transaction waits its turn, and may yet complete
        once();
      });
    });
  };

  // Leaving: what the folder holds that the database is not known to hold, put now in
  // one transaction, committed at once. The stored record is not looked at first: that
  // needs the page's callbacks, which a browser never runs after the page has gone
  // (another tab's better best stored in the last instant, before it told this one, is
  // the only thing this can replace). If the page stays, a store as ever follows.
  const putting = {};  // path -> the contents such a transaction is putting, as a string
  const storeNow = function() {
    if (!db) return;
    const put = [];
    try {
      const tx = db.transaction(STORE, 'readwrite');
      const files = tx.objectStore(STORE);
      folderFiles().forEach(function(path) {
        const local = localEntry(path), key = bytesKey(local.contents);
        if (known[path] === key || putting[path] === key) return;
        files.put(local, path);
        putting[path] = key;
        put.push([path, key]);
      });
      const over = function(ok) {
        put.forEach(function([path, key]) {
          if (putting[path] === key) delete putting[path];
          if (ok) known[path] = key;
        });
      };
      tx.oncomplete = function() {
        over(true);
        if (!put.length) return;
        regain();
        store();
      };
      tx.onerror = tx.onabort = function(e) {
        if (e && e.preventDefault) e.preventDefault();
        over(false);
      };
      commit(tx);
    } catch (e) {}
  };
  // The page is hidden or left: `run()` lets the program run its pending step now, and
  // whatever it saves, or is still being stored, is put at once (storeNow).
  Module.pelocadesFlush = function(run) {
    leaving = true;
    try {
      run();
    } finally {
      leaving = false;
    }
    // A store still waiting to look at the stored record would need the page's
    // callbacks, and would hold up the one below behind it: given up for it.
    // (No destructuring here: emscripten 3.1.6's optimizer drops `const {a, b} = o`.)
    if (looking) {
      const given = looking;
      looking = null;
      given.giveUp();
      try {
        given.tx.abort();
      } catch (e) {}
    }
    storeNow();
  };
  // Storage lost or refused: tried again when the page gets the focus.
  window.addEventListener('focus', function() {
    if (started && Module.pelocadesStorage === 'memory') store();
  });

  // Resolves once everything closed so far is stored (or storage is lost).
  Module.pelocadesStored = function() {
    return new Promise((resolve) => {
      if (!storing) resolve();
      else waiting.push(resolve);
    });
  };

  // emscripten's FS tells nothing on a close: wrap it.
  const close = FS.close;
  FS.close = function(stream) {
    const written = !copying && (stream.flags & 3) !== 0 && stream.path && stream.path.startsWith(folder + '/');
    const result = close.apply(this, arguments);
    if (written) store();
    return result;
  };
});
