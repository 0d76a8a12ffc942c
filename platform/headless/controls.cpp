// The headless backend's controls for the tests (headless.h): keys, the key buffer,
// the clock, hooks, refresh passes on demand or on the refresh thread, and the screen
// read back.
#include <algorithm>
#include <stdexcept>

#include "headless_state.h"

using core::state;
using namespace headless::detail;

namespace headless {

void reset(double clock_seconds) {
  Headless& h = headless_backend();
  h.hook = nullptr;
  {
    auto lk = locked();
    h.observer = nullptr;
  }
  // The program's run ends as end_program ends it, short of the end of the process.
  core::end_lifecycle();
  auto lk = locked();
  core::reset_state();
  state().title.clear();
  h.clock = clock_seconds;
  h.auto_refresh = true;
  h.refresh_period_ms = 0;
  h.last_rows.clear();
  h.presents = 0;
  h.input_wakes = 0;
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
  headless_backend().take_reported_input();
}

void push_entry(const std::string& entry) {
  auto lk = locked();
  core::push_entry(entry);
  Headless& h = headless_backend();
  if (h.refreshing) h.take_reported_input();
}

void press_close_button() { push_entry(CLOSE_ENTRY); }

void set_active(bool active) {
  auto lk = locked();
  core::report_activation(active);
  headless_backend().take_reported_input();
}

void set_clock(double seconds) { headless_backend().clock = seconds; }
double clock() { return headless_backend().clock; }
void set_auto_refresh(bool on) { headless_backend().auto_refresh = on; }
void set_hook(std::function<void(const CallInfo&)> hook) {
  headless_backend().hook = std::move(hook);
}

void refresh_pass() {
  auto lk = locked();
  core::refresh_pass_locked(headless_backend());
}

void use_refresh_thread(int period_ms) {
  // The backend's threading holds from init_platform to end_program.
  if (screen_is_open())
    throw std::logic_error("headless::use_refresh_thread after the screen opened; reset first");
  headless_backend().refresh_period_ms = std::max(period_ms, 1);
}

void stop_refresh_thread() {
  // The bound is a guard against a thread that hangs, not a measure.
  core::close_window_within(std::chrono::minutes(1));
}

std::uint64_t presents() { return headless_backend().presents; }
std::uint64_t input_wakes() { return headless_backend().input_wakes; }
const std::uint8_t* screen() { return &state().pixels[0][0]; }
const std::uint8_t* presented() { return &state().shown[0][0]; }
std::uint8_t pixel(int x, int y) {
  if (x < 0 || y < 0 || x >= SCREEN_WIDTH || y >= SCREEN_HEIGHT) return 0;
  return state().pixels[y][x];
}
bool row_marked(int y) { return y >= 0 && y < SCREEN_HEIGHT && state().marks[y]; }
std::vector<int> last_presented_rows() { return headless_backend().last_rows; }
void set_present_observer(std::function<void(const std::uint8_t*)> observer) {
  auto lk = locked();
  headless_backend().observer = std::move(observer);
}
bool last_present_forced() { return state().last_present_forced; }
std::string window_title() {
  auto lk = locked();
  return state().title;
}

}  // namespace headless
