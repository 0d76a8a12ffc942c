// The headless backend: the platform core with no window, for the tests. The smallest
// backend there is after the null one: the keyboard is what the tests report, time is
// virtual, and nothing is shown. Limitations, by design: time only moves when the
// program pauses or a test sets it. What the tests drive it with is in controls.cpp.
#include <cmath>

#include "headless_state.h"

using core::state;
using namespace headless::detail;

namespace headless::detail {

Headless& hl() {
  static Headless h;
  return h;
}

void call(headless::Call c, int arg) {
  if (hl().hook) hl().hook({c, arg, hl().clock});
}

void key_hook(core::ProgramCall c, int arg) {
  call(c == core::ProgramCall::KeyDown ? headless::Call::KeyDown : headless::Call::ReadKey, arg);
}

}  // namespace headless::detail

// ---- Platform operations that belong to a backend ----------------------------------

void init_platform(int, char**) { core::key_call_hook = key_hook; }

void set_window_title(std::string_view title) { hl().title = std::string(title.substr(0, 127)); }

bool open_screen(int width, int height, int bits_per_pixel, bool, int, int) {
  if (width != SCREEN_WIDTH || height != SCREEN_HEIGHT || bits_per_pixel != 8) return false;
  auto lk = locked();
  core::open_state();
  return true;
}

void end_program(int status) {
  call(headless::Call::EndProgram, status);
  headless::stop_refresh_thread();
  core::close_all_files();
  throw headless::ProgramEnded{status};
}

double seconds_now() {
  call(headless::Call::SecondsNow, 0);
  return hl().clock;
}

void sleep_ms(int ms) {
  call(headless::Call::SleepMs, ms);
  Headless& h = hl();
  const core::ProgramPause pause(ms);
  if (h.thread.joinable()) {
    // The pause lasts no real time, but long enough (at most ms of real time) for the
    // refresh thread to present what it was asked to.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (pause.present_asked() && std::chrono::steady_clock::now() < end) {
      {
        auto lk = locked();
        if (!state().present_asked) break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  } else if (h.auto_refresh && pause.present_asked()) {
    // What the woken refresh thread does: the finished picture goes out at once.
    auto lk = locked();
    core::present_asked_locked(h);
  }
  const double from = h.clock;
  h.clock += ms / 1000.0;
  if (!h.auto_refresh || h.thread.joinable()) return;
  // One pass at every multiple of 10 ms of virtual time reached.
  const auto first = static_cast<long long>(std::floor(from * 100.0)) + 1;
  const auto last = static_cast<long long>(std::floor(h.clock * 100.0 + 1e-9));
  for (long long k = first; k <= last; ++k) headless::refresh_pass();
}
