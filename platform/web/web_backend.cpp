// The browser backend: the screen on a <canvas>, the keyboard, focus and visibility
// through emscripten's HTML5 functions, the frame's caption and close button and the
// canvas itself through the page library in library.js, and the clock and pause.
// A touch, pen or primary mouse button held on the canvas is Space held (library.js
// calls pelocades_web_pointer).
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

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "backend.h"
#include "dom_codes.h"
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
}

using core::state;

namespace {

// The set-1 code of both Alt keys; the right one comes with the E0 prefix.
constexpr int SET1_ALT = 0x38;
constexpr int SET1_SPACE = 57;

// What the page's event callbacks saw, for the next pass.
struct PageEvent {
  enum Kind { KeyDown, KeyUp, PointerDown, PointerUp, Activation } kind;
  int hid;
  bool alt, ctrl, meta;
  std::string text;  // layout text of a key press, when it is one character
};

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
      events_.push_back({PageEvent::KeyUp, hid, false, false, false, {}});
      return;
    }
    // Names such as "Enter" or "Dead" are not text.
    std::string text;
    if (core::decode_utf8(e.key).size() == 1) text = e.key;
    events_.push_back(
        {PageEvent::KeyDown, hid, e.altKey != 0, e.ctrlKey != 0, e.metaKey != 0, std::move(text)});
  }

  // A touch, pen or primary mouse button held on the canvas counts as Space held: the
  // page calls this when the first such pointer goes down and when the last goes up.
  void on_pointer(bool down) {
    if (down) set_active(true);  // as for a key: the page has the input
    events_.push_back(
        {down ? PageEvent::PointerDown : PageEvent::PointerUp, 0, false, false, false, {}});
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
    active_ = focused_ && visible_;
  }

  bool handle_messages() override {
    bool activation_changed = false;
    for (int n = pelocades_web_take_closes(); n > 0; --n)
      core::push_entry(CLOSE_ENTRY);  // the game decides; the page stays
    for (PageEvent& e : events_) {
      const int set1 = set1_from_hid(e.hid);
      const bool extended = hid_is_extended(e.hid);
      switch (e.kind) {
        case PageEvent::KeyDown: {
          held_.press(set1, extended);
          if (set1 > 0 && set1 < 128) core::push_key_entry({set1, extended, e.alt, e.ctrl});
          // The event tells only that an Alt is held: which one, the held keys do.
          const bool right_alt = held_.held(SET1_ALT, true);
          const bool left_alt = held_.held(SET1_ALT, false) || (e.alt && !right_alt);
          if (!e.text.empty() && core::text_is_typed({e.ctrl, left_alt, right_alt, e.meta}))
            core::push_text_entries(e.text);
          break;
        }
        case PageEvent::KeyUp: held_.release(set1, extended); break;
        case PageEvent::PointerDown:
          // Exactly what a press of the Space key gives: the key held and a blank.
          pointer_space_ = true;
          core::push_key_entry({SET1_SPACE, false, false, false});
          core::push_text_entries(" ");
          break;
        case PageEvent::PointerUp: pointer_space_ = false; break;
        case PageEvent::Activation:
          // Focus lost or the tab hidden: no key-up will come for what is held.
          held_.release_all();
          pointer_space_ = false;
          activation_changed = true;
          break;
      }
    }
    events_.clear();
    return activation_changed;
  }

  void read_keyboard(bool down[128]) override {
    held_.fill(down);
    down[SET1_SPACE] = down[SET1_SPACE] || pointer_space_;
  }

  void present_rows(const std::uint8_t (*pixels)[SCREEN_WIDTH], const int* rows,
                    int count) override {
    pelocades_web_present(&pixels[0][0], rows, count);
  }

 private:
  void set_active(bool active) {
    if (active == active_) return;
    active_ = active;
    events_.push_back({PageEvent::Activation, 0, false, false, false, {}});
  }

  std::deque<PageEvent> events_;
  core::HeldKeys held_;
  bool pointer_space_ = false;  // a pointer holds Space, beside the key itself
  bool focused_ = false, visible_ = true, active_ = false;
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

void listen() {
  const char* window = EMSCRIPTEN_EVENT_TARGET_WINDOW;
  emscripten_set_keydown_callback(window, nullptr, true, on_key);
  emscripten_set_keyup_callback(window, nullptr, true, on_key);
  emscripten_set_focus_callback(window, nullptr, false, on_focus);
  emscripten_set_blur_callback(window, nullptr, false, on_focus);
  emscripten_set_visibilitychange_callback(nullptr, false, on_visibility);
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
