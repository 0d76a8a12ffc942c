// The page side of the browser backend (web_backend.cpp), beside emscripten's HTML5
// functions for the keys, focus and visibility: the canvas, the frame's caption and
// close button, and the notice when the program ends. The page (index.html) provides
// the elements #screen (the canvas), #caption and #close, and Module.pelocadesEnded.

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
  },

  pelocades_web_init__deps: ['$PelocadesWeb'],
  pelocades_web_init: function() {
    const W = PelocadesWeb;
    W.running = true;
    const close = document.getElementById('close');
    if (close) close.addEventListener('click', () => { if (W.running) ++W.closes; });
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
    if (Module.pelocadesEnded) Module.pelocadesEnded(status);
  },
});
