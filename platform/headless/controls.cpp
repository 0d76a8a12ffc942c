// The headless backend's controls for the tests (headless.h): keys, the key buffer,
// the clock, hooks, refresh passes on demand or on a real thread, and the screen read
// back.
#include "headless_state.h"

using core::state;
using namespace headless::detail;

namespace headless {

void reset(double clock_seconds) {
  stop_refresh_thread();
  core::close_all_files();
  auto lk = locked();
  core::reset_state();
  Headless& h = hl();
  h.clock = clock_seconds;
  h.auto_refresh = true;
  h.hook = nullptr;
  h.observer = nullptr;
  h.last_rows.clear();
  h.presents = 0;
  h.waits = 0;
  h.input_wakes = 0;
  h.title.clear();
  core::key_call_hook = key_hook;
}

void open_default_screen() {
  init_platform(0, nullptr);
  open_screen(SCREEN_WIDTH, SCREEN_HEIGHT, 8, true);
}

void set_key(int scan_code, bool down, bool extended) {
  if (scan_code < 0 || scan_code > 127) return;
  auto lk = locked();
  // The key's state alone: the tests script the key buffer themselves.
  const core::Key key{scan_code, extended};
  if (down)
    core::report_key_held(key);
  else
    core::report_key(key, false);
  hl().reported();
}

void push_entry(const std::string& entry) {
  auto lk = locked();
  core::push_entry(entry);
  if (hl().thread.joinable()) hl().reported();
}

void press_close_button() { push_entry(CLOSE_ENTRY); }

void set_active(bool active) {
  auto lk = locked();
  core::report_activation(active);
  hl().reported();
}

void set_clock(double seconds) { hl().clock = seconds; }
double clock() { return hl().clock; }
void set_auto_refresh(bool on) { hl().auto_refresh = on; }
void set_hook(std::function<void(const CallInfo&)> hook) { hl().hook = std::move(hook); }

void refresh_pass() {
  auto lk = locked();
  core::refresh_pass_locked(hl());
}

void start_refresh_thread(int period_ms) {
  Headless& h = hl();
  if (h.thread.joinable()) return;
  h.stop = false;
  h.thread = std::thread([period_ms] {
    core::refresh_loop(hl(), hl().stop, std::chrono::milliseconds(period_ms),
                       core::default_defer_policy());
  });
}

void stop_refresh_thread() {
  Headless& h = hl();
  if (!h.thread.joinable()) return;
  h.stop = true;
  h.wake();  // the wait may be a long one
  h.thread.join();
}

std::uint64_t presents() { return hl().presents; }
std::uint64_t refresh_waits() { return hl().waits; }
std::uint64_t input_wakes() { return hl().input_wakes; }
const std::uint8_t* screen() { return &state().pixels[0][0]; }
const std::uint8_t* presented() { return &state().shown[0][0]; }
std::uint8_t pixel(int x, int y) {
  if (x < 0 || y < 0 || x >= SCREEN_WIDTH || y >= SCREEN_HEIGHT) return 0;
  return state().pixels[y][x];
}
bool row_marked(int y) { return y >= 0 && y < SCREEN_HEIGHT && state().marks[y]; }
std::vector<int> last_presented_rows() { return hl().last_rows; }
void set_present_observer(std::function<void(const std::uint8_t*)> observer) {
  auto lk = locked();
  hl().observer = std::move(observer);
}
bool last_present_forced() { return state().last_present_forced; }
std::string window_title() { return hl().title; }

}  // namespace headless
