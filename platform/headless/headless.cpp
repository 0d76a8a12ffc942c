// The headless backend: the platform core with no window, a scripted keyboard and key
// buffer, virtual time, and the screen and presented picture readable by tests.
// Limitations, by design: nothing is shown, and time only moves when the program pauses
// or a test sets it.
#include "headless.h"

#include <cmath>
#include <thread>

#include "core.h"

using core::state;

namespace {

struct Headless final : core::RefreshBackend {
  core::HeldKeys physical;  // the keyboard as the "window" last reported it
  bool activation_pending = false;
  double clock = 1000.0;
  bool auto_refresh = true;
  std::function<void(const headless::CallInfo&)> hook;
  std::function<void(const std::uint8_t*)> observer;
  std::vector<int> last_rows;
  std::uint64_t presents = 0;
  std::atomic<std::uint64_t> waits{0};
  std::atomic<std::uint64_t> input_wakes{0};
  std::thread thread;
  std::atomic<bool> stop{false};
  std::string title;

  bool handle_messages() override {
    const bool changed = activation_pending;
    activation_pending = false;
    return changed;
  }
  void read_keyboard(bool down[128]) override { physical.fill(down); }
  void present_rows(const std::uint8_t (*)[SCREEN_WIDTH], const int* rows, int count) override {
    last_rows.assign(rows, rows + count);
    ++presents;
    if (observer) observer(&state().shown[0][0]);
  }
  bool wait_for_wake(core::Clock::time_point deadline, bool watch_input) override {
    ++waits;
    const bool input = RefreshBackend::wait_for_wake(deadline, watch_input);
    if (input) ++input_wakes;
    return input;
  }

  // The window reported something: a real refresh thread is woken to take it, and
  // without one it is taken at once on the calling thread, as that thread would.
  // Called with the lock held.
  void reported() {
    if (thread.joinable())
      input_arrived();
    else if (auto_refresh)
      core::take_input_locked(*this);
  }
};

Headless& hl() {
  static Headless h;
  return h;
}

void call(headless::Call c, int arg) {
  if (hl().hook) hl().hook({c, arg, hl().clock});
}

void key_hook(core::KeyCall c, int arg) {
  call(c == core::KeyCall::KeyDown ? headless::Call::KeyDown : headless::Call::ReadKey, arg);
}

std::unique_lock<std::mutex> locked() { return std::unique_lock(core::screen_mutex()); }

}  // namespace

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

// ---- Test control --------------------------------------------------------------------

namespace headless {

void reset(double clock_seconds) {
  stop_refresh_thread();
  core::close_all_files();
  auto lk = locked();
  core::reset_state();
  Headless& h = hl();
  h.physical.release_all();
  h.activation_pending = false;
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
  if (down)
    hl().physical.press(scan_code, extended);
  else
    hl().physical.release(scan_code, extended);
  hl().reported();
}

void push_entry(const std::string& entry) {
  auto lk = locked();
  core::push_entry(entry);
  if (hl().thread.joinable()) hl().reported();
}

void press_close_button() { push_entry(CLOSE_ENTRY); }

void activation_changed() {
  auto lk = locked();
  hl().activation_pending = true;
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
