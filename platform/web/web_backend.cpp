// The browser backend: the screen on a <canvas>, the keyboard, focus and visibility
// through emscripten's HTML5 functions, the frame's caption and close button and the
// canvas itself through the page library in library.js, and the clock and pause.
// A touch, pen or primary mouse button held on the canvas is Space held (library.js
// calls pelocades_web_pointer). Gamepads through the Gamepad API: those the browser
// gives its standard mapping, polled at each turn while one is connected.
// score.dat goes through the POSIX file code onto an IndexedDB-backed folder
// (storage.js).
//
// One thread. The build is single-threaded so that the page plays from any static host
// (threads need cross-origin isolation headers that many hosts cannot send), and the
// backend runs in the core's single-thread mode: the program's thread is the page's
// main thread, a pause hands the browser its turn (Asyncify unwinds the stack into a
// timer), and the page's events arrive only then, into a queue that the refresh pass
// takes after the turn. Waits under the browser's 4 ms clamp on timers set from
// timers (all of the page's are) are turns through a message channel instead.
//
// LIMITATIONS: a program that draws for a long time without pausing or polling keys
// shows nothing until it does, and the page takes no events meanwhile. Pixels reach the
// canvas with putImageData; the browser shows them at its next display frame. A hidden
// tab gets timers about once a second, so a pause there lasts at least that long (the
// program is not active then, and every key reads released).
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "backend.h"
#include "dom_codes.h"
#include "input.h"
#include "keymap.h"
#include "palette.h"

extern "C" {
// library.js
void pelocades_web_init();
int pelocades_web_take_closes();
int pelocades_web_has_focus();
void pelocades_web_set_title(const char* title);
int pelocades_web_open(const std::uint8_t* rgb, int colours);
void pelocades_web_present(const std::uint8_t* pixels, const int* rows, int count);
void pelocades_web_ended(int status);
void pelocades_web_turn();  // a browser turn with no timer: returns after its events
void pelocades_web_sleep(int ms);  // a pause on a timer, which the page can end early
void pelocades_web_holding(int held);  // the screen kept on while something is held
}

using core::state;

namespace {

// What the page's event callbacks saw, for the next pass to report to the core.
struct PageEvent {
  enum Kind { KeyDown, KeyUp, PointerDown, PointerUp, Activation, PadConnected, PadGone } kind;
  int hid = 0;       // the gamepad's index for a gamepad's event
  std::string text;  // layout text of a key press, when it is one character
  bool active = false;
};

// A gamepad's buttons in the Gamepad API's standard mapping, by their index there, as
// the core's: 0 to 3 the face buttons, 4 and 5 the shoulders, 6 and 7 the triggers (by
// how far they are pulled), 8 Back (Select), 9 Start, 10 and 11 the sticks, 12 to 15
// the pad, 16 the guide.
std::uint32_t standard_gamepad_buttons(const EmscriptenGamepadEvent& g) {
  using core::PadButton;
  static constexpr PadButton by_index[] = {
      PadButton::South,        PadButton::East,          PadButton::West,
      PadButton::North,        PadButton::LeftShoulder,  PadButton::RightShoulder,
      PadButton::LeftTrigger,  PadButton::RightTrigger,  PadButton::Back,
      PadButton::Start,        PadButton::LeftStick,     PadButton::RightStick,
      PadButton::DpadUp,       PadButton::DpadDown,      PadButton::DpadLeft,
      PadButton::DpadRight,    PadButton::Guide};
  std::uint32_t mask = 0;
  const int n = std::min(g.numButtons, static_cast<int>(std::size(by_index)));
  for (int i = 0; i < n; ++i) {
    const PadButton b = by_index[i];
    const bool trigger = b == PadButton::LeftTrigger || b == PadButton::RightTrigger;
    if (trigger ? core::trigger_held(g.analogButton[i]) : g.digitalButton[i] != 0)
      mask |= core::pad_bit(b);
  }
  return mask;
}

// Keys whose action belongs to the browser (its shortcuts, focus moves and function
// keys): the page leaves their default alone.
bool browser_key(const EmscriptenKeyboardEvent& e) {
  if (e.ctrlKey || e.metaKey || e.altKey) return true;
  const std::string_view code = e.code;
  return code == "Tab" || (code.size() >= 2 && code[0] == 'F' && code[1] >= '1' && code[1] <= '9');
}

class WebPage final : public core::Backend {
 public:
  Threading threading() const override { return Threading::SingleThread; }

  void init() override;
  void title_changed() override { pelocades_web_set_title(state().title.c_str()); }

  std::string open_window() override {
    std::uint8_t rgb[256 * 3];
    for (int i = 0; i < 256; ++i) {
      const Rgb c = palette_rgb(i);
      rgb[3 * i] = c.r;
      rgb[3 * i + 1] = c.g;
      rgb[3 * i + 2] = c.b;
    }
    return pelocades_web_open(rgb, 256) ? std::string() : std::string("the page has no canvas");
  }

  void close_window() override {
    emscripten_html5_remove_all_event_listeners();  // the page's keys are the page's again
  }

  // The browser's turn for `ms`: a timer, or under the browser's 4 ms clamp on timers
  // set from timers, turns through a message channel, which no browser clamps (0: one
  // such turn).
  void pause(int ms) override {
    if (ms >= 4) {
      pelocades_web_sleep(ms);
      return;
    }
    const double end = emscripten_get_now() + ms;
    do pelocades_web_turn();
    while (emscripten_get_now() < end);
  }

  [[noreturn]] void exit_process(int status) override {
    std::fflush(nullptr);
    pelocades_web_ended(status);
    std::exit(status);
  }

  // Called by the page's events, between the program's steps (it is in a pause).
  void on_key(int type, const EmscriptenKeyboardEvent& e) {
    set_active(true);  // a key event means the page has the keyboard
    const int hid =
        e.code[0] ? hid_from_dom_code(e.code) : hid_from_key_code(static_cast<int>(e.keyCode));
    if (type != EMSCRIPTEN_EVENT_KEYDOWN) {
      events_.push_back({PageEvent::KeyUp, hid, {}, false});
      return;
    }
    // Names such as "Enter" or "Dead" are not text.
    std::string text;
    if (core::decode_utf8(e.key).size() == 1) text = e.key;
    events_.push_back({PageEvent::KeyDown, hid, std::move(text), false});
  }

  // A touch, pen or primary mouse button held on the canvas counts as Space held: the
  // page calls this when the first such pointer goes down and when the last goes up.
  void on_pointer(bool down) {
    if (down) set_active(true);  // as for a key: the page has the input
    events_.push_back({down ? PageEvent::PointerDown : PageEvent::PointerUp, 0, {}, false});
  }

  // A gamepad the page can see now, or no longer (the browser shows one to a page only
  // once a button has been pressed on it).
  void on_gamepad(bool connected, int index) {
    events_.push_back({connected ? PageEvent::PadConnected : PageEvent::PadGone, index, {}, false});
  }

  // The gamepads the page can see already as it starts (a reload keeps them).
  void find_gamepads() {
    if (emscripten_sample_gamepad_data() != EMSCRIPTEN_RESULT_SUCCESS) return;
    const int n = emscripten_get_num_gamepads();
    for (int i = 0; i < n; ++i) {
      EmscriptenGamepadEvent state;
      if (emscripten_get_gamepad_status(i, &state) == EMSCRIPTEN_RESULT_SUCCESS && state.connected)
        on_gamepad(true, i);
    }
  }

  void on_focus(bool focused) {
    focused_ = focused;
    set_active(focused_ && visible_);
  }

  void on_visibility(bool visible) {
    visible_ = visible;
    set_active(focused_ && visible_);
  }

  void start() {
    focused_ = pelocades_web_has_focus() != 0;
    EmscriptenVisibilityChangeEvent v{};
    visible_ = emscripten_get_visibility_status(&v) != EMSCRIPTEN_RESULT_SUCCESS || !v.hidden;
    set_active(focused_ && visible_);
  }

  void handle_messages() override {
    for (int n = pelocades_web_take_closes(); n > 0; --n) core::report_close();
    for (PageEvent& e : events_) {
      switch (e.kind) {
        case PageEvent::KeyDown:
          core::report_key(core::key_from_hid(e.hid), true);
          if (!e.text.empty()) core::report_text(e.text);
          break;
        case PageEvent::KeyUp: core::report_key(core::key_from_hid(e.hid), false); break;
        case PageEvent::PointerDown: core::report_pointer(true); break;
        case PageEvent::PointerUp: core::report_pointer(false); break;
        case PageEvent::Activation: core::report_activation(e.active); break;
        case PageEvent::PadConnected: pad_connected(e.hid); break;
        case PageEvent::PadGone: pad_gone(e.hid); break;
      }
    }
    events_.clear();
    sample_gamepads();
  }

  void holding(bool held) override {
    if (held == holding_) return;
    holding_ = held;
    pelocades_web_holding(held ? 1 : 0);
  }

  void present_rows(const std::uint8_t (*pixels)[SCREEN_WIDTH], const int* rows,
                    int count) override {
    pelocades_web_present(&pixels[0][0], rows, count);
  }

 private:
  // Focus lost or the tab hidden: no key-up will come for what is held.
  void set_active(bool active) {
    if (active == active_) return;
    active_ = active;
    events_.push_back({PageEvent::Activation, 0, {}, active});
  }

  struct Gamepad {
    int index;
    std::uint32_t buttons = 0;  // as last reported
  };

  void pad_connected(int index) {
    for (const Gamepad& g : gamepads_)
      if (g.index == index) return;
    gamepads_.push_back({index});
  }

  void pad_gone(int index) {
    std::erase_if(gamepads_, [&](const Gamepad& g) { return g.index == index; });
    core::report_pad_gone(index);
  }

  // The connected gamepads' buttons, read at each turn while there is one. A gamepad
  // without the standard mapping has buttons at places unknown: it does nothing.
  void sample_gamepads() {
    if (gamepads_.empty() || emscripten_sample_gamepad_data() != EMSCRIPTEN_RESULT_SUCCESS) return;
    for (Gamepad& g : gamepads_) {
      EmscriptenGamepadEvent state;
      // Gone from the list: its disconnect event is on its way.
      if (emscripten_get_gamepad_status(g.index, &state) != EMSCRIPTEN_RESULT_SUCCESS ||
          !state.connected)
        continue;
      const std::uint32_t buttons =
          std::strcmp(state.mapping, "standard") == 0 ? standard_gamepad_buttons(state) : 0;
      if (buttons == g.buttons) continue;
      g.buttons = buttons;
      core::report_pad_state(g.index, buttons);
    }
  }

  std::vector<Gamepad> gamepads_;
  std::deque<PageEvent> events_;
  bool focused_ = false, visible_ = true;
  bool active_ = true;  // as the core starts
  bool holding_ = false;  // as last told to the page
};

WebPage page;

EM_BOOL on_key(int type, const EmscriptenKeyboardEvent* e, void*) {
  page.on_key(type, *e);
  return !browser_key(*e);  // true: no scrolling, no find-as-you-type, no button press
}

EM_BOOL on_focus(int type, const EmscriptenFocusEvent*, void*) {
  page.on_focus(type == EMSCRIPTEN_EVENT_FOCUS);
  return false;
}

EM_BOOL on_visibility(int, const EmscriptenVisibilityChangeEvent* e, void*) {
  page.on_visibility(!e->hidden);
  return false;
}

EM_BOOL on_gamepad(int type, const EmscriptenGamepadEvent* e, void*) {
  page.on_gamepad(type == EMSCRIPTEN_EVENT_GAMEPADCONNECTED, static_cast<int>(e->index));
  return false;
}

void listen() {
  const char* window = EMSCRIPTEN_EVENT_TARGET_WINDOW;
  emscripten_set_keydown_callback(window, nullptr, true, on_key);
  emscripten_set_keyup_callback(window, nullptr, true, on_key);
  emscripten_set_focus_callback(window, nullptr, false, on_focus);
  emscripten_set_blur_callback(window, nullptr, false, on_focus);
  emscripten_set_visibilitychange_callback(nullptr, false, on_visibility);
  if (emscripten_set_gamepadconnected_callback(nullptr, false, on_gamepad) == EMSCRIPTEN_RESULT_SUCCESS) {
    emscripten_set_gamepaddisconnected_callback(nullptr, false, on_gamepad);
    page.find_gamepads();
  }
  page.start();
}

}  // namespace

// The page's pointer handling (library.js): the first pointer held on the canvas, or
// the last one let go.
extern "C" EMSCRIPTEN_KEEPALIVE void pelocades_web_pointer(int down) {
  if (screen_is_open()) page.on_pointer(down != 0);
}

void WebPage::init() {
  pelocades_web_init();
  listen();
}

core::Backend& core::backend() { return page; }

double seconds_now() { return emscripten_get_now() / 1000.0; }
