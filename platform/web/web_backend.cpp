// The browser backend: the screen on a <canvas>, the keyboard from the page's key
// events, the frame's close button, and the clock and pause, over emscripten's HTML5
// functions and the page library in library.js. score.dat goes through the POSIX file
// code onto an IndexedDB-backed folder (storage.js).
//
// One thread. The build is single-threaded so that the page plays from any static host
// (threads need cross-origin isolation headers that many hosts cannot send). The
// program's thread is the page's main thread; sleep_ms hands the browser its turn
// (Asyncify unwinds the stack into a timer) and the refresh pass runs inside the
// program's pauses, about every 10 ms, deciding what to present with the core's own
// decide_present. A program that polls keys without pausing is given a turn every
// 10 ms from the key-call hook, so that its key table still changes.
//
// LIMITATIONS: a program that draws for a long time without pausing or polling keys
// shows nothing until it does, and the page cannot take key events meanwhile. A
// hidden tab gets timers about once a second, so a pause there lasts at least that
// long (the program is not active then, and every key reads released).
#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core.h"
#include "dom_codes.h"
#include "keymap.h"
#include "palette.h"

extern "C" {
// library.js
void pelocades_web_init();
void pelocades_web_set_title(const char* title);
int pelocades_web_open(const std::uint8_t* rgb, int colours);
int pelocades_web_next_event(int* flags, char* code, int code_size, char* text, int text_size);
void pelocades_web_present(const std::uint8_t* pixels, const int* rows, int count);
void pelocades_web_ended(int status);
}

using core::Clock;
using core::state;

namespace {

// Kinds and flags of the page's events (library.js).
enum EventKind { NO_EVENT = 0, KEY_DOWN = 1, KEY_UP = 2, CLOSE = 3, ACTIVATION = 4 };
constexpr int FLAG_ALT = 1, FLAG_CTRL = 2;

constexpr std::chrono::milliseconds BUSY_TURN_PERIOD{10};

class WebPage final : public core::RefreshBackend {
 public:
  bool handle_messages() override {
    bool activation_changed = false;
    for (;;) {
      int flags = 0;
      char code[32];
      char text[8];
      const int kind = pelocades_web_next_event(&flags, code, sizeof code, text, sizeof text);
      if (kind == NO_EVENT) break;
      switch (kind) {
        case KEY_DOWN: {
          const int hid = hid_from_dom_code(code);
          const int set1 = set1_from_hid(hid);
          if (set1 > 0 && set1 < 128) {
            down_[set1] = true;
            core::push_key_entry({set1, hid_is_extended(hid), (flags & FLAG_ALT) != 0,
                                  (flags & FLAG_CTRL) != 0});
          }
          // The page passes layout text only when it is a character, not a shortcut.
          if (text[0]) core::push_text_entries(text);
          break;
        }
        case KEY_UP: {
          const int set1 = set1_from_hid(hid_from_dom_code(code));
          if (set1 > 0 && set1 < 128) down_[set1] = false;
          break;
        }
        case CLOSE:
          core::push_entry(CLOSE_ENTRY);  // the game decides; the page stays
          break;
        case ACTIVATION:
          // Focus lost or the tab hidden: no key-up will come for what is held.
          std::fill(std::begin(down_), std::end(down_), false);
          activation_changed = true;
          break;
        default: break;
      }
    }
    return activation_changed;
  }

  void read_keyboard(bool down[128]) override { std::copy(std::begin(down_), std::end(down_), down); }

  void present_rows(const std::uint8_t (*pixels)[SCREEN_WIDTH], const int* rows,
                    int count) override {
    pelocades_web_present(&pixels[0][0], rows, count);
  }

 private:
  bool down_[128] = {};
};

WebPage page;
bool page_open = false;
const core::DeferPolicy policy = core::default_defer_policy();
Clock::time_point last_turn;  // when the browser last had a turn

// Gives the browser its turn for about `wait` (at least until its next timer).
void browser_turn(Clock::duration wait) {
  const double ms = std::chrono::duration<double, std::milli>(wait).count();
  emscripten_sleep(ms > 0 ? static_cast<unsigned>(std::ceil(ms)) : 0);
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
    if (!core::same_bytes(s.pixels[y], s.shown[y], SCREEN_WIDTH)) changed = true;
    else s.marks[y] = false;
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
void present_when_quiet(Clock::time_point until) {
  const auto pass_start = Clock::now();
  for (;;) {
    std::unique_lock lk(screen_lock().native(), std::try_to_lock);
    if (!lk.owns_lock()) return;  // the program pauses holding the lock
    const bool marked = changed_rows_marked();
    const auto last = Clock::time_point(Clock::duration(state().last_draw_end.load(std::memory_order_relaxed)));
    const auto now = Clock::now();
    core::PresentDecision d = core::decide_present(now, last, pass_start, marked, policy);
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

void take_events() {
  std::unique_lock lk(screen_lock().native(), std::try_to_lock);
  if (lk.owns_lock()) core::refresh_keys_locked(page);
}

// The key-call hook: a program polling keys without pausing gets a pass and a turn of
// the browser (its key events) every 10 ms.
void busy_poll(core::KeyCall, int) {
  if (!page_open || Clock::now() - last_turn < BUSY_TURN_PERIOD) return;
  present_when_quiet(Clock::now());
  browser_turn(Clock::duration::zero());
  take_events();
}

}  // namespace

void init_platform(int, char**) {
  core::key_call_hook = busy_poll;
  pelocades_web_init();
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
    std::fprintf(stderr, "pelocades: cannot open a window or a full screen: the page has no canvas\n");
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
  core::close_all_files();  // each close of a written file stores the folder (storage.js)
  std::fflush(nullptr);
  pelocades_web_ended(status);
  std::exit(status);
}

double seconds_now() { return emscripten_get_now() / 1000.0; }

void sleep_ms(int ms) {
  if (ms <= 0) return;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  if (page_open) present_when_quiet(end);
  const auto now = Clock::now();
  if (now < end) browser_turn(end - now);
  if (page_open) take_events();
}
