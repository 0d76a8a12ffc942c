// Scripted gamepads for the browser tests and bench/web.mjs: a navigator.getGamepads
// of the page's own, put into the page before any of its scripts runs, which plays
// gamepads that the page sees through the Gamepad API as it sees real ones:
// window.scriptedGamepads.plug(index, mapping), .unplug(index),
// .set(index, button, value) with the standard mapping's button numbers. A page loaded
// with ?gamepad=N has gamepad N connected from the start, with no event, as a browser
// shows a gamepad already used on the page before a reload.
const SCRIPT = `<script>
(function () {
  var pads = [];
  function button() { return { pressed: false, touched: false, value: 0 }; }
  function make(index, mapping) {
    var buttons = [];
    for (var i = 0; i < 17; ++i) buttons.push(button());
    return { id: 'Scripted gamepad ' + index, index: index, connected: true, mapping: mapping,
             timestamp: performance.now(), axes: [0, 0, 0, 0], buttons: buttons };
  }
  function fire(type, pad) {
    var e = new Event(type);
    Object.defineProperty(e, 'gamepad', { value: pad });
    window.dispatchEvent(e);
  }
  Object.defineProperty(Navigator.prototype, 'getGamepads', {
    configurable: true,
    value: function () { return pads.map(function (p) { return p && p.connected ? p : null; }); },
  });
  var at = /[?&]gamepad=(\\d+)/.exec(location.search);
  if (at) pads[Number(at[1])] = make(Number(at[1]), 'standard');
  window.scriptedGamepads = {
    plug: function (index, mapping) {
      pads[index] = make(index, mapping === undefined ? 'standard' : mapping);
      fire('gamepadconnected', pads[index]);
    },
    unplug: function (index) {
      var pad = pads[index];
      pad.connected = false;
      pads[index] = null;
      fire('gamepaddisconnected', pad);
    },
    // A trigger reads pressed from the first touch on, as browsers give it.
    set: function (index, number, value) {
      var b = pads[index].buttons[number];
      b.value = value;
      b.pressed = b.touched = value > 0;
      pads[index].timestamp = performance.now();
    },
  };
})();
</script>`;

// The page's HTML with the script at the top of its head.
export function withScriptedGamepads(html) {
  if (!html.includes('<head>')) throw new Error('the page has no <head> to put the script in');
  return html.replace('<head>', `<head>\n${SCRIPT}`);
}
