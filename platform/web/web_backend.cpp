// The browser backend: the screen on a <canvas>, the keyboard, focus and visibility
// through emscripten's HTML5 functions, the frame's caption and close button and the
// canvas itself through the page library in library.js, and the clock and pause.
// A touch, pen or primary mouse button held on the canvas is Space held (library.js
// calls pelocades_web_pointer).
// score.dat goes through the POSIX file code onto an IndexedDB-backed folder
// (storage.js).
//
// One thread. The build is single-threaded so that the page plays from any static host
// (threads need cross-origin isolation headers that many hosts cannot send). The
// program's thread is the page's main thread: sleep_ms hands the browser its turn
// (Asyncify unwinds the stack into a timer), and the page's events arrive only then,
// into a queue. The refresh pass runs in two halves around each pause: presenting
// before it (the program pauses, so its picture is complete), and the queued events
// and the key-state table after it. Waits under the browser's 4 ms clamp on nested
// timers are turns through a message channel (pelocades_web_turn). A program that polls keys without pausing
// is given a turn every 10 ms from the key-call hook, so that its key table still
// changes.
//
// Limitations: the refresh pass cannot run beside the program, only at its pauses and
// key calls, so a program that draws for long without either would not be shown until
// it does. Pixels reach the canvas with putImageData; the browser shows them at its next
// display frame.
//
// LIMITATIONS: a program that draws for a long time without pausing or polling keys
// shows nothing until it does, and the page takes no events meanwhile. A hidden tab
// gets timers about once a second, so a pause there lasts at least that long (the
// program is not active then, and every key reads released).
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "core.h"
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
}

using core::Clock;
using core::state;

namespace {

constexpr std::chrono::milliseconds BUSY_TURN_PERIOD{10};

// HID usage ids of the two Alt keys (dom_codes.h).
constexpr int HID_LEFT_ALT = 226, HID_RIGHT_ALT = 230;

// What the page's event callbacks saw, for the next pass.
struct PageEvent {
  enum Kind { KeyDown, KeyUp, PointerDown, PointerUp, Activation } kind;
  int hid;
  bool alt, ctrl;
  std::string text;  // layout text of a key press, when it is a character
};

// Keys whose action belongs to the browser (its shortcuts, focus moves and function
// keys): the page leaves their default alone.
bool browser_key(const EmscriptenKeyboardEvent& e) {
  if (e.ctrlKey || e.metaKey || e.altKey) return true;
  const std::string_view code = e.code;
  return code == "Tab" || (code.size() >= 2 && code[0] == 'F' && code[1] >= '1' && code[1] <= '9');
}

class WebPage final : public core::RefreshBackend {
 public:
  // Called by the page's events, between the program's steps (it is in a pause).
  void on_key(int type, const EmscriptenKeyboardEvent& e) {
    set_active(true);  // a key event means the page has the keyboard
    const int hid =
        e.code[0] ? hid_from_dom_code(e.code) : hid_from_key_code(static_cast<int>(e.keyCode));
    const bool down = type == EMSCRIPTEN_EVENT_KEYDOWN;
    if (hid == HID_LEFT_ALT) left_alt_ = down;
    if (hid == HID_RIGHT_ALT) right_alt_ = down;
    if (!down) {
      events_.push_back({PageEvent::KeyUp, hid, false, false, {}});
      return;
    }
    // Layout text is a character only without Ctrl, the left Alt or the system key;
    // the right Alt is AltGr on many layouts (and comes with Ctrl on some systems) and
    // stays text. Names such as "Enter" or "Dead" are not text.
    std::string text;
    const bool shortcut = e.metaKey || ((e.ctrlKey || e.altKey || left_alt_) && !right_alt_);
    if (!shortcut && core::decode_utf8(e.key).size() == 1) text = e.key;
    events_.push_back({PageEvent::KeyDown, hid, e.altKey != 0, e.ctrlKey != 0, std::move(text)});
  }

  // A touch, pen or primary mouse button held on the canvas counts as Space held: the
  // page calls this when the first such pointer goes down and when the last goes up.
  void on_pointer(bool down) {
    if (down) set_active(true);  // as for a key: the page has the input
    events_.push_back({down ? PageEvent::PointerDown : PageEvent::PointerUp, 0, false, false, {}});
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
      const bool known = set1 > 0 && set1 < 128;
      switch (e.kind) {
        case PageEvent::KeyDown:
          if (known) {
            down_[set1] = true;
            core::push_key_entry({set1, hid_is_extended(e.hid), e.alt, e.ctrl});
          }
          if (!e.text.empty()) core::push_text_entries(e.text);
          break;
        case PageEvent::KeyUp:
          if (known) down_[set1] = false;
          break;
        case PageEvent::PointerDown:
          // Exactly what a press of Space gives: the key held and a blank.
          pointer_space_ = true;
          core::push_key_entry({SPACE, false, false, false});
          core::push_text_entries(" ");
          break;
        case PageEvent::PointerUp:
          pointer_space_ = false;
          break;
        case PageEvent::Activation:
          // Focus lost or the tab hidden: no key-up will come for what is held.
          std::fill(std::begin(down_), std::end(down_), false);
          pointer_space_ = false;
          activation_changed = true;
          break;
      }
    }
    events_.clear();
    return activation_changed;
  }

  void read_keyboard(bool down[128]) override {
    std::copy(std::begin(down_), std::end(down_), down);
    down[SPACE] = down[SPACE] || pointer_space_;
  }

  void present_rows(const std::uint8_t (*pixels)[SCREEN_WIDTH], const int* rows,
                    int count) override {
    pelocades_web_present(&pixels[0][0], rows, count);
  }

 private:
  void set_active(bool active) {
    if (active == active_) return;
    active_ = active;
    if (!active) left_alt_ = right_alt_ = false;
    events_.push_back({PageEvent::Activation, 0, false, false, {}});
  }

  static constexpr int SPACE = 57;

  std::deque<PageEvent> events_;
  bool down_[128] = {};
  bool pointer_space_ = false;  // a pointer holds Space (beside the key itself)
  bool focused_ = false, visible_ = true, active_ = false;
  bool left_alt_ = false, right_alt_ = false;  // as the key events last told
};

WebPage page;
bool page_open = false;
const core::DeferPolicy policy = core::default_defer_policy();
Clock::time_point last_turn;  // when the browser last had a turn

// Gives the browser its turn for `wait`: a timer for the whole milliseconds, then, for
// what is left when it fires early, turns through a message channel, which do not pay
// the browser's 4 ms clamp on timers set from timers (all of ours are). A wait of
// zero is one such turn.
void browser_turn(Clock::duration wait) {
  const auto end = Clock::now() + wait;
  const auto whole = std::chrono::floor<std::chrono::milliseconds>(wait).count();
  if (whole >= 4) emscripten_sleep(static_cast<unsigned>(whole));
  else pelocades_web_turn();
  while (Clock::now() < end) pelocades_web_turn();
  last_turn = Clock::now();
}

// Whether a marked row differs from what the canvas shows. The game draws its key on
// every pass with the same pixels: those marks are cleared here, so that a pass with
// nothing new does not wait for drawing to pause.
bool changed_rows_marked() {
  core::State& s = state();
  bool changed = false;
  for (int y = 0; y < SCREEN_HEIGHT; ++y) {
    if (!s.marks[y]) continue;
    if (!core::same_bytes(s.pixels[y], s.shown[y], SCREEN_WIDTH))
      changed = true;
    else
      s.marks[y] = false;
  }
  return changed;
}

// The refresh pass comes in two halves around each turn of the browser. Before it:
// present the marked rows once drawing has paused (the core's decide_present), looking
// again after the policy's retry, until `until` at the latest. After it: the page's
// events, the close button, activation and the key-state table, so that the program
// reads the keys as they are when its pause ends. The program can neither draw nor
// read keys in between, so a pass on a timer inside a pause would only wake the page
// for nothing.
void present_when_quiet(Clock::time_point until, bool program_paused) {
  const auto pass_start = Clock::now();
  for (;;) {
    std::unique_lock lk(screen_lock().native(), std::try_to_lock);
    if (!lk.owns_lock()) return;  // the program pauses holding the lock
    const bool marked = changed_rows_marked();
    const auto last =
        Clock::time_point(Clock::duration(state().last_draw_end.load(std::memory_order_relaxed)));
    const auto now = Clock::now();
    core::PresentDecision d =
        core::decide_present(now, last, pass_start, marked, policy, program_paused);
    if (d == core::PresentDecision::Retry && now + policy.retry > until)
      d = core::PresentDecision::PresentForced;  // the pause ends first: show what there is
    if (d == core::PresentDecision::Nothing) return;
    if (d != core::PresentDecision::Retry) {
      state().last_present_forced = d == core::PresentDecision::PresentForced;
      core::present_marked_locked(page);
      return;
    }
    lk.unlock();
    browser_turn(policy.retry);
  }
}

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
  if (page_open) page.on_pointer(down != 0);
}

namespace {

void take_events() {
  std::unique_lock lk(screen_lock().native(), std::try_to_lock);
  if (lk.owns_lock()) core::refresh_keys_locked(page);
}

// The key-call hook: a program polling keys without pausing gets a pass and a turn of
// the browser (its key events) every 10 ms.
void busy_poll(core::KeyCall, int) {
  if (!page_open || Clock::now() - last_turn < BUSY_TURN_PERIOD) return;
  present_when_quiet(Clock::now() + policy.max_defer, false);
  browser_turn(Clock::duration::zero());
  take_events();
}

}  // namespace

void init_platform(int, char**) {
  core::key_call_hook = busy_poll;
  pelocades_web_init();
  listen();
}

void set_window_title(std::string_view title) {
  std::lock_guard lk(screen_lock());
  state().title = std::string(title.substr(0, 127));
  pelocades_web_set_title(state().title.c_str());
}

bool open_screen(int width, int height, int bits_per_pixel, bool, int, int) {
  if (width != SCREEN_WIDTH || height != SCREEN_HEIGHT || bits_per_pixel != 8) return false;
  if (page_open) return true;
  std::uint8_t rgb[256 * 3];
  for (int i = 0; i < 256; ++i) {
    const Rgb c = palette_rgb(i);
    rgb[3 * i] = c.r;
    rgb[3 * i + 1] = c.g;
    rgb[3 * i + 2] = c.b;
  }
  if (!pelocades_web_open(rgb, 256)) {
    std::fprintf(stderr,
                 "pelocades: cannot open a window or a full screen: the page has no canvas\n");
    std::exit(1);
  }
  {
    std::lock_guard lk(screen_lock());
    core::open_state();
  }
  page_open = true;
  last_turn = Clock::now();
  return true;
}

void end_program(int status) {
  if (page_open) {
    std::lock_guard lk(screen_lock().native());
    core::present_marked_locked(page);  // the last picture stays on the page
    page_open = false;
  }
  emscripten_html5_remove_all_event_listeners();  // the page's keys are the page's again
  core::close_all_files();  // each close of a written file stores the folder (storage.js)
  std::fflush(nullptr);
  pelocades_web_ended(status);
  std::exit(status);
}

double seconds_now() { return emscripten_get_now() / 1000.0; }

void sleep_ms(int ms) {
  if (ms <= 0) return;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  if (page_open) present_when_quiet(end, true);  // in its pause the picture is complete
  const auto now = Clock::now();
  if (now < end) browser_turn(end - now);
  if (page_open) take_events();
}
