// The page side of the browser backend (web_backend.cpp), beside emscripten's HTML5
// functions for the keys, focus and visibility: the canvas, the frame's caption and
// close button, touch (a pointer held on the canvas is Space held), the screen kept
// awake during a hold, the browser turn without a timer, and the notice when the
// program ends. The page (index.html) provides the elements #screen (the canvas),
// #caption and #close, and Module.pelocadesEnded.

mergeInto(LibraryManager.library, {
  $PelocadesWeb: {
    closes: 0,       // clicks on the close button not yet taken by the refresh pass
    running: false,  // between init and the end of the program
    canvas: null,
    context: null,
    image: null,     // the whole screen as ImageData, updated row by row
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

    // Keeps the screen on while Space or a pointer is held, lets it go after; where
    // the browser refuses (or has no such lock) the game plays on.
    holdChanged: function() {
      const W = PelocadesWeb;
      const want = W.running && (W.spaceKey || (W.pointers !== null && W.pointers.size > 0));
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
    let first = -1, last = -2;
    const flush = () => {
      if (first >= 0) W.context.putImageData(W.image, 0, 0, 0, first, 640, last - first + 1);
    };
    for (let i = 0; i < count; ++i) {
      const y = HEAP32[(rows >> 2) + i];
      const src = pixels + y * 640, dst = y * 640;
      for (let x = 0; x < 640; ++x) out[dst + x] = lut[heap[src + x]];
      if (y !== last + 1) {
        flush();
        first = y;
      }
      last = y;
    }
    flush();
    // For the tests and the measurements: how many presents, the first and the last.
    const now = performance.now();
    if (++W.frames === 1) Module.pelocadesFirstFrame = now;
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
