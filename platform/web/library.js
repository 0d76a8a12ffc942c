// The page side of the browser backend (web_backend.cpp), beside emscripten's HTML5
// functions for the keys, focus and visibility: the canvas, the frame's caption and
// close button, touch (a pointer held on the canvas is Space held), the screen kept
// awake during a hold, the browser turn without a timer, and the notice when the
// program ends. The page (index.html) provides the elements #screen (the canvas),
// #caption and #close, and Module.pelocadesEnded.

mergeInto(LibraryManager.library, {
  // The two readouts read back off the screen, for the page's words after a hold: the
  // ten digit cells of the game's number display (8 x 16 pixels of strokes, 10 pixels
  // apart), the eight digits shown and two zeros that are always there. A digit is told
  // by its strokes, the seven bars of a segment display and the diagonal of the 0, and
  // taken only when every pixel of the cell is on one of its strokes.
  $PelocadesReadout: {
    // The strokes in a cell from (0, 0) to (8, 16): bars as [x0, y0, x1, y1].
    BARS: {
      top: [0, 0, 8, 0], upperRight: [8, 0, 8, 8], lowerRight: [8, 8, 8, 16], bottom: [0, 16, 8, 16],
      lowerLeft: [0, 8, 0, 16], upperLeft: [0, 0, 0, 8], middle: [0, 8, 8, 8],
    },
    // Each digit's bars; the 0 alone has the diagonal from (8, 0) to (0, 16) as well.
    DIGITS: [
      ['top', 'upperRight', 'lowerRight', 'bottom', 'lowerLeft', 'upperLeft'],
      ['upperRight', 'lowerRight'],
      ['top', 'upperRight', 'middle', 'lowerLeft', 'bottom'],
      ['top', 'upperRight', 'lowerRight', 'bottom', 'middle'],
      ['upperLeft', 'middle', 'upperRight', 'lowerRight'],
      ['top', 'upperLeft', 'middle', 'lowerRight', 'bottom'],
      ['upperLeft', 'middle', 'lowerRight', 'bottom', 'lowerLeft'],
      ['top', 'upperRight', 'lowerRight'],
      ['top', 'upperRight', 'lowerRight', 'bottom', 'lowerLeft', 'upperLeft', 'middle'],
      ['top', 'upperRight', 'lowerRight', 'middle', 'upperLeft'],
    ],

    // The digit in the cell whose top-left corner is (x, y), where `ink(x, y)` tells a
    // stroke's pixel: 0 to 9, null for a blank cell, -1 for anything else.
    digit: function(ink, x, y) {
      const R = PelocadesReadout;
      const on = (dx, dy) => ink(x + dx, y + dy);
      let any = false;
      for (let dy = 0; dy <= 16 && !any; ++dy) for (let dx = 0; dx <= 8 && !any; ++dx) any = on(dx, dy);
      if (!any) return null;
      const onBar = (name, dx, dy) => {
        const [x0, y0, x1, y1] = R.BARS[name];
        return dx >= x0 && dx <= x1 && dy >= y0 && dy <= y1;
      };
      const diagonal = (dx, dy) => Math.abs(dx - (8 - dy / 2)) <= 1;
      for (let d = 0; d < 10; ++d) {
        const bars = R.DIGITS[d];
        let fits = bars.every((name) => {
          const [x0, y0, x1, y1] = R.BARS[name];
          for (let dy = y0; dy <= y1; ++dy) for (let dx = x0; dx <= x1; ++dx) if (!on(dx, dy)) return false;
          return true;
        });
        if (fits && d === 0) fits = on(6, 4) && on(4, 8) && on(2, 12);
        for (let dy = 0; dy <= 16 && fits; ++dy) {
          for (let dx = 0; dx <= 8 && fits; ++dx) {
            if (on(dx, dy)) fits = bars.some((name) => onBar(name, dx, dy)) || (d === 0 && diagonal(dx, dy));
          }
        }
        if (fits) return d;
      }
      return -1;
    },

    // The readout whose box has its top-left corner at (x, y), read from `at(x, y)` (a
    // pixel's colour, in any form that compares): its value (0 when blank), or null
    // when the box holds something else. The box's bottom-right corner is never drawn
    // on, so it gives the background.
    value: function(at, x, y) {
      const R = PelocadesReadout;
      const background = at(x + 100, y + 16);
      const ink = (px, py) => at(px, py) !== background;
      // Nothing between the cells nor after the last.
      for (let dy = 0; dy <= 16; ++dy) {
        for (let c = 0; c < 10; ++c) if (ink(x + 10 * c + 9, y + dy)) return null;
        if (ink(x + 100, y + dy)) return null;
      }
      const digits = [];
      for (let c = 0; c < 10; ++c) digits.push(R.digit(ink, x + 10 * c, y));
      if (digits.every((d) => d === null)) return 0;
      if (digits.some((d) => d === null || d < 0) || digits[8] !== 0 || digits[9] !== 0) return null;
      return digits.slice(0, 8).reduce((v, d) => v * 10 + d, 0);
    },

    // What the page says after a hold that the score readout shows as `held` (tenths
    // of a second), with the best readout at `best`, which showed `before` as the hold
    // began.
    words: function(held, best, before) {
      const seconds = (v) => Math.floor(v / 10) + '.' + (v % 10) + ' s';
      const said = 'Held ' + seconds(held) + '.';
      if (best !== before && best === held && held > 0) return said + ' New best.';
      return said + (best > 0 ? ' Best ' + seconds(best) + '.' : ' No best yet.');
    },
  },

  $PelocadesWeb__deps: ['$PelocadesReadout'],
  $PelocadesWeb: {
    closes: 0,       // clicks on the close button not yet taken by the refresh pass
    running: false,  // between init and the end of the program
    canvas: null,
    context: null,
    image: null,     // the whole screen as ImageData, updated row by row
    drawn: null,     // between whole scales: the screen as drawn at the size shown (below)
    pixels32: null,  // the same, one 32-bit RGBA word a pixel
    lut: null,       // palette index -> RGBA word as ImageData holds it
    frames: 0,
    pointers: null,  // ids of the pointers held on the canvas
    spaceKey: false, // the Space key held, as the page's own key events tell
    wakeLock: null,  // the screen wake lock while one is held
    wakeWanted: false,
    wakeAsking: false,
    channel: null,   // for turns without a timer
    turnDone: null,
    sleepDone: null, // ends the program's pause now (pelocades_web_sleep)
    programHolds: false, // something the program's core counts as held (a gamepad too)
    holding: false,  // the screen shows the key pressed: a hold is on
    bestBefore: 0,   // the best readout as the hold began
    saying: null,    // the timer that puts the words after a hold in the live region

    // After each hold, the page says in its live region (#result, for screen readers)
    // what the screen shows: the time held and the best. A hold is the key shown
    // pressed, then raised; the screen is presented only with its picture complete, so
    // the first picture with the key raised again has both readouts as the hold left
    // them. Nothing is said during a hold.
    watchHold: function(pixels) {
      const W = PelocadesWeb, R = PelocadesReadout;
      const at = (x, y) => HEAPU8[pixels + y * 640 + x];
      // One pixel on the back edge of the key's top face in each pose, against the
      // cleared box around the key.
      const blank = at(300, 252), raised = at(300, 276) !== blank, pressed = at(300, 296) !== blank;
      const region = document.getElementById('result');
      if (pressed && !raised && !W.holding) {
        W.holding = true;
        W.bestBefore = R.value(at, 536, 26);
        clearTimeout(W.saying);
        if (region) region.textContent = '';
      } else if (raised && !pressed && W.holding) {
        W.holding = false;
        const held = R.value(at, 4, 26), best = R.value(at, 536, 26);
        if (!region || held === null || best === null) return;
        const words = R.words(held, best, W.bestBefore);
        // Emptied first, so that the same words after the next hold are said again.
        region.textContent = '';
        clearTimeout(W.saying);
        W.saying = setTimeout(() => { region.textContent = words; }, 50);
      }
    },

    // Keeps the screen on while Space or a pointer is held, lets it go after; where
    // the browser refuses (or has no such lock) the game plays on.
    holdChanged: function() {
      const W = PelocadesWeb;
      const want = W.running &&
          (W.spaceKey || W.programHolds || (W.pointers !== null && W.pointers.size > 0));
      W.wakeWanted = want;
      if (want && !W.wakeLock && !W.wakeAsking) {
        if (!navigator.wakeLock) {
          Module.pelocadesWakeLock = 'unsupported';
          return;
        }
        W.wakeAsking = true;
        navigator.wakeLock.request('screen').then((lock) => {
          W.wakeAsking = false;
          W.wakeLock = lock;
          Module.pelocadesWakeLock = 'held';
          lock.addEventListener('release', () => {
            if (W.wakeLock !== lock) return;
            W.wakeLock = null;  // the browser let it go (the page hidden)
            Module.pelocadesWakeLock = 'released';
          });
          if (!W.wakeWanted) W.holdChanged();  // released before the lock came
        }, () => {
          W.wakeAsking = false;
          Module.pelocadesWakeLock = 'refused';
        });
      } else if (!want && W.wakeLock) {
        const lock = W.wakeLock;
        W.wakeLock = null;
        Module.pelocadesWakeLock = 'released';
        lock.release().catch(() => {});
      }
    },

    // How n game pixels in a row cover m device pixels: for each device pixel, the
    // first game pixel it covers, how many, and the share of each in 256ths (summing to
    // 256), so that a device pixel inside a game pixel takes its colour exactly and only
    // those on an edge are blended.
    spans: function(n, m) {
      const scale = m / n, most = Math.ceil(n / m) + 1;
      const start = new Int32Array(m), count = new Uint8Array(m), weight = new Uint16Array(m * most);
      for (let d = 0; d < m; ++d) {
        const from = d / scale, to = (d + 1) / scale;
        let g = Math.min(n - 1, Math.floor(from + 1e-9)), left = 256;
        start[d] = g;
        for (let c = 0; left > 0; ++c, ++g) {
          const share = Math.min(to, g + 1) - Math.max(from, g);
          const w = g >= n - 1 || to <= g + 1 + 1e-9 ? left : Math.min(left, Math.round(share * scale * 256));
          weight[d * most + c] = w;
          left -= w;
          count[d] = c + 1;
        }
      }
      return { start, count, weight, most };
    },

    // The colour of `count` words of 32-bit RGBA `words` (from `at`, `step` apart)
    // weighted by `weights` (from `w0`, in 256ths): each byte lane rounded.
    blend: function(words, at, step, count, weights, w0) {
      if (count === 1) return words[at];
      let rb = 0x800080, ga = 0x800080;
      for (let c = 0; c < count; ++c) {
        const v = words[at + c * step], w = weights[w0 + c];
        rb += (v & 0xff00ff) * w;
        ga += ((v >>> 8) & 0xff00ff) * w;
      }
      return (((rb >>> 8) & 0xff00ff) | (ga & 0xff00ff00)) >>> 0;
    },

    // The canvas for the size the page's fit chose (its data-drawn): the screen itself
    // where it is shown at a whole scale, else a canvas of the size shown in device
    // pixels, drawn from the screen by `spans`. A new size clears the canvas: the whole
    // screen is drawn again.
    applySize: function() {
      const W = PelocadesWeb;
      if (!W.context) return;
      const width = parseInt(W.canvas.dataset.drawn, 10) || 0;
      const shown = width >= 64 && width <= 16384 && width % 4 === 0 ? width : 0;
      if ((W.drawn ? W.drawn.width : 0) === shown && W.canvas.width === (shown || 640)) return;
      if (shown) {
        const height = shown * 3 / 4, image = new ImageData(shown, height);
        W.drawn = {
          width: shown, height, cols: W.spans(640, shown), rows: W.spans(480, height),
          across: new Uint32Array(480 * shown),  // each screen row resampled across
          image, words: new Uint32Array(image.data.buffer),
        };
        W.canvas.width = shown;
        W.canvas.height = height;
      } else {
        W.drawn = null;
        W.canvas.width = 640;
        W.canvas.height = 480;
      }
      W.context.imageSmoothingEnabled = false;  // reset with the size
      const all = new Int32Array(480);
      for (let y = 0; y < 480; ++y) all[y] = y;
      W.put(all, 480);
    },

    // The screen rows listed in `rows` (ascending), already in the ImageData, onto the
    // canvas: as they are, or resampled to the size shown.
    put: function(rows, count) {
      const W = PelocadesWeb;
      let first = -1, last = -2;
      if (!W.drawn) {
        const flush = () => {
          if (first >= 0) W.context.putImageData(W.image, 0, 0, 0, first, 640, last - first + 1);
        };
        for (let i = 0; i < count; ++i) {
          const y = rows[i];
          if (y !== last + 1) {
            flush();
            first = y;
          }
          last = y;
        }
        flush();
        return;
      }
      const D = W.drawn, src = W.pixels32, across = D.across, out = D.words, width = D.width;
      const cols = D.cols, rowSpans = D.rows, blend = W.blend;
      const start = cols.start, n = cols.count, weight = cols.weight, most = cols.most;
      // Most device pixels on an edge lie between two game pixels of one colour: no blend.
      for (let i = 0; i < count; ++i) {
        const o = rows[i] * width, s = rows[i] * 640;
        for (let x = 0; x < width; ++x) {
          const at = s + start[x], v = src[at];
          across[o + x] = n[x] === 1 || (n[x] === 2 && src[at + 1] === v) ? v : blend(src, at, 1, n[x], weight, x * most);
        }
      }
      // The device rows that cover a changed screen row, in runs.
      const flush = () => {
        if (first >= 0) W.context.putImageData(D.image, 0, 0, 0, first, width, last - first + 1);
      };
      const firstRow = (y) => Math.floor(y * D.height / 480), lastRow = (y) => Math.ceil((y + 1) * D.height / 480) - 1;
      for (let i = 0; i < count; ++i) {
        const from = Math.max(firstRow(rows[i]), last + 1), to = lastRow(rows[i]);
        for (let r = from; r <= to; ++r) {
          const top = rowSpans.start[r] * width, shares = rowSpans.count[r], w0 = r * rowSpans.most, o = r * width;
          if (shares === 1) {
            out.set(across.subarray(top, top + width), o);
          } else {
            for (let x = 0; x < width; ++x) {
              const v = across[top + x];
              out[o + x] = shares === 2 && across[top + width + x] === v ? v : blend(across, top + x, width, shares, rowSpans.weight, w0);
            }
          }
        }
        if (from > to) continue;
        if (from !== last + 1) {
          flush();
          first = from;
        }
        last = to;
      }
      flush();
    },

    // Touch, pen and the primary mouse button held on the canvas: the first one down
    // presses Space, the last one up (or cancelled) lets it go. Touches on the canvas
    // never scroll, zoom, select or open a menu (with touch-action: none in the page).
    listenPointers: function(canvas) {
      const W = PelocadesWeb;
      W.pointers = new Set();
      const counts = (e) => e.pointerType === 'touch' || e.pointerType === 'pen' || e.button === 0;
      const release = (id) => {
        if (!W.pointers.delete(id) || W.pointers.size > 0) return;
        if (W.running) _pelocades_web_pointer(0);
        W.holdChanged();
        W.released();
      };
      canvas.addEventListener('pointerdown', (e) => {
        if (!W.running || !counts(e) || W.pointers.has(e.pointerId)) return;
        try {
          canvas.setPointerCapture(e.pointerId);  // its up comes here wherever it ends
        } catch (err) {}
        if (document.activeElement !== canvas) canvas.focus({ preventScroll: true });
        W.pointers.add(e.pointerId);
        if (W.pointers.size === 1) {
          _pelocades_web_pointer(1);
          W.holdChanged();
        }
      });
      for (const type of ['pointerup', 'pointercancel', 'lostpointercapture'])
        canvas.addEventListener(type, (e) => release(e.pointerId));
      const stop = (e) => { if (e.cancelable) e.preventDefault(); };
      // No compatibility mouse events, double-tap zoom or callout from a touch.
      canvas.addEventListener('touchstart', stop, { passive: false });
      canvas.addEventListener('touchend', stop, { passive: false });
      canvas.addEventListener('contextmenu', stop);
      canvas.addEventListener('selectstart', stop);
      // Focus lost or the page hidden: what is held is let go (the backend releases
      // every key for the same events).
      const letGo = () => {
        W.spaceKey = false;
        if (W.pointers.size === 0) return W.holdChanged();
        W.pointers.clear();
        if (W.running) _pelocades_web_pointer(0);
        W.holdChanged();
      };
      window.addEventListener('blur', letGo);
      document.addEventListener('visibilitychange', () => { if (document.hidden) letGo(); });
      const space = (e) => e.code === 'Space' || (!e.code && e.keyCode === 32);
      window.addEventListener('keydown', (e) => {
        if (space(e) && !W.spaceKey) {
          W.spaceKey = true;
          W.holdChanged();
        }
      }, true);
      window.addEventListener('keyup', (e) => {
        if (space(e) && W.spaceKey) {
          W.spaceKey = false;
          W.holdChanged();
        }
      }, true);
      // After the backend's own listener (on the window, capturing) has queued the key-up.
      window.addEventListener('keyup', (e) => { if (space(e)) W.released(); });
    },

    // Space let go (the key, or the last pointer on the canvas): the program's pause
    // ends now rather than at its next look, so that a hold that has ended is saved in
    // this same turn of the browser, before anything that follows (a reload, the tab
    // closed) can take the page away. The score is the one the hold last counted
    // either way; the key is only shown raised sooner.
    released: function() {
      const W = PelocadesWeb;
      if (W.running && W.sleepDone) W.sleepDone();
    },
  },

  pelocades_web_init__deps: ['$PelocadesWeb'],
  pelocades_web_init: function() {
    const W = PelocadesWeb;
    W.running = true;
    const close = document.getElementById('close');
    if (close) close.addEventListener('click', () => { if (W.running) ++W.closes; });
    const canvas = document.getElementById('screen');
    if (canvas) W.listenPointers(canvas);
    // The page hidden or left: the program's pause ends now, so that it takes the events
    // already queued (a Space let go, the focus gone with the page) at once instead of at
    // its next look, which a page that is going never gets to, and saves a hold that
    // has ended; the storage puts what that saves at once (storage.js). On the window, so
    // that it follows the backend's own listeners on the document, whose events it must
    // find queued.
    const leaving = (e) => {
      if (e.type === 'visibilitychange' && !document.hidden) return;
      if (!W.running) return;
      const run = () => { if (W.sleepDone) W.sleepDone(); };
      if (Module.pelocadesFlush) Module.pelocadesFlush(run);
      else run();
    };
    window.addEventListener('visibilitychange', leaving);
    window.addEventListener('pagehide', leaving);
    window.addEventListener('beforeunload', leaving);
  },

  // A turn of the browser (its queued events, a frame if one is due) without a timer:
  // timers set from timers wait at least 4 ms, a message through a channel does not.
  pelocades_web_turn__deps: ['$PelocadesWeb', '$callUserCallback', '$runtimeKeepalivePush',
                             '$runtimeKeepalivePop'],
  pelocades_web_turn: function() {
    Asyncify.handleSleep((wakeUp) => {
      const W = PelocadesWeb;
      if (!W.channel) {
        W.channel = new MessageChannel();
        W.channel.port1.onmessage = () => {
          const done = W.turnDone;
          W.turnDone = null;
          runtimeKeepalivePop();
          if (done) callUserCallback(done);
        };
      }
      W.turnDone = wakeUp;
      runtimeKeepalivePush();
      W.channel.port2.postMessage(0);
    });
  },

  // The program's pause of `ms` (4 ms or more): a timer, which the page can cut short
  // when it is hidden or left (below).
  pelocades_web_sleep__deps: ['$PelocadesWeb', '$callUserCallback', '$runtimeKeepalivePush',
                              '$runtimeKeepalivePop'],
  pelocades_web_sleep: function(ms) {
    Asyncify.handleSleep((wakeUp) => {
      const W = PelocadesWeb;
      runtimeKeepalivePush();
      const end = () => {
        if (W.sleepDone !== end) return;
        W.sleepDone = null;
        clearTimeout(timer);
        runtimeKeepalivePop();
        callUserCallback(wakeUp);
      };
      const timer = setTimeout(end, ms);
      W.sleepDone = end;
    });
  },

  // Whether the core counts anything as held (keys, a pointer, a gamepad), after each of
  // its passes: the screen is kept on for a gamepad's hold as for the others.
  pelocades_web_holding__deps: ['$PelocadesWeb'],
  pelocades_web_holding: function(held) {
    const W = PelocadesWeb;
    if (W.programHolds === !!held) return;
    W.programHolds = !!held;
    W.holdChanged();
  },

  pelocades_web_take_closes__deps: ['$PelocadesWeb'],
  pelocades_web_take_closes: function() {
    const n = PelocadesWeb.closes;
    PelocadesWeb.closes = 0;
    return n;
  },

  pelocades_web_has_focus: function() {
    return document.hasFocus() ? 1 : 0;
  },

  pelocades_web_set_title__deps: ['$PelocadesWeb'],
  pelocades_web_set_title: function(title) {
    const text = UTF8ToString(title);
    document.title = text;
    const caption = document.getElementById('caption');
    if (caption) caption.textContent = text;
  },

  pelocades_web_open__deps: ['$PelocadesWeb'],
  pelocades_web_open: function(rgb, colours) {
    const W = PelocadesWeb;
    const canvas = document.getElementById('screen');
    const context = canvas && canvas.getContext('2d', { alpha: false });
    if (!context) return 0;
    canvas.width = 640;
    canvas.height = 480;
    context.imageSmoothingEnabled = false;
    W.canvas = canvas;
    W.context = context;
    W.image = context.createImageData(640, 480);
    W.pixels32 = new Uint32Array(W.image.data.buffer);
    W.drawn = null;
    W.applySize();
    canvas.addEventListener('pelocades-fit', () => W.applySize());  // index.html's fit
    // For the tests: the screen as presented, whatever size it is shown at.
    Module.pelocadesPicture = () => W.image;
    W.lut = new Uint32Array(256);
    // ImageData is R, G, B, A in memory: little-endian words read A B G R.
    for (let i = 0; i < colours; ++i) {
      const r = HEAPU8[rgb + 3 * i], g = HEAPU8[rgb + 3 * i + 1], b = HEAPU8[rgb + 3 * i + 2];
      W.lut[i] = (0xff000000 | (b << 16) | (g << 8) | r) >>> 0;
    }
    return 1;
  },

  pelocades_web_present__deps: ['$PelocadesWeb'],
  pelocades_web_present: function(pixels, rows, count) {
    const W = PelocadesWeb;
    if (!W.context) return;
    const out = W.pixels32, lut = W.lut, heap = HEAPU8;
    const list = HEAP32.subarray(rows >> 2, (rows >> 2) + count);
    for (let i = 0; i < count; ++i) {
      const y = list[i];
      const src = pixels + y * 640, dst = y * 640;
      for (let x = 0; x < 640; ++x) out[dst + x] = lut[heap[src + x]];
    }
    W.put(list, count);
    W.watchHold(pixels);
    // For the tests and the measurements: how many presents, the first and the last.
    const now = performance.now();
    if (++W.frames === 1) {
      Module.pelocadesFirstFrame = now;
      const loading = document.getElementById('loading');  // the page's line while it loads
      if (loading) loading.hidden = true;
    }
    Module.pelocadesFrames = W.frames;
    Module.pelocadesLastFrame = now;
  },

  pelocades_web_ended__deps: ['$PelocadesWeb'],
  pelocades_web_ended: function(status) {
    const W = PelocadesWeb;
    W.running = false;
    if (W.pointers) W.pointers.clear();
    W.spaceKey = false;
    W.holdChanged();
    if (Module.pelocadesEnded) Module.pelocadesEnded(status);
  },
});
