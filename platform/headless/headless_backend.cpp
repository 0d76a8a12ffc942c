// The headless backend: the platform core with no window, for the tests. The smallest
// backend there is after the null one: the keyboard is what the tests report, time is
// virtual, nothing is shown, and the end of the process is headless::ProgramEnded
// thrown to the test. Limitations, by design: time only moves when the program pauses
// or a test sets it. What the tests drive it with is in controls.cpp.
#include <algorithm>
#include <cmath>
#include <thread>

#include "headless_state.h"

using core::state;

namespace headless::detail {

Headless& headless_backend() {
  static Headless h;
  return h;
}

core::Backend::Threading Headless::threading() const {
  return refresh_period_ms > 0 ? Threading::RefreshThread : Threading::SingleThread;
}

std::chrono::milliseconds Headless::period() const {
  return refresh_period_ms > 0 ? std::chrono::milliseconds(refresh_period_ms) : Backend::period();
}

std::string Headless::open_window() {
  if (threading() == Threading::RefreshThread) refreshing = true;
  return "";
}

void Headless::close_window() { refreshing = false; }

void Headless::pause(int ms) {
  if (refreshing) {
    // The pause lasts no real time, but long enough (at most ms of real time) for the
    // refresh thread to present what it was asked to.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      {
        auto lk = locked();
        if (!state().present_asked) break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  const double from = clock;
  clock += ms / 1000.0;
  if (!auto_refresh || refreshing) return;
  // One pass at every multiple of 10 ms of virtual time reached, as a refresh thread
  // would run them.
  const auto first = static_cast<long long>(std::floor(from * 100.0)) + 1;
  const auto last = static_cast<long long>(std::floor(clock * 100.0 + 1e-9));
  for (long long k = first; k <= last; ++k) headless::refresh_pass();
}

void Headless::exit_process(int status) { throw headless::ProgramEnded{status}; }

core::Clock::time_point Headless::now() {
  // Whatever a test sets converts: saturated to half the clock's range, so that the
  // difference of two readings fits too.
  using Seconds = std::chrono::duration<double>;
  const double limit = Seconds(core::Clock::duration::max()).count() / 2;
  const double seconds = std::isnan(clock) ? 0.0 : std::clamp(clock, -limit, limit);
  return core::Clock::time_point(
      std::chrono::duration_cast<core::Clock::duration>(Seconds(seconds)));
}

void Headless::program_call(core::ProgramCall c, int arg) {
  switch (c) {
    case core::ProgramCall::KeyDown: call(headless::Call::KeyDown, arg); break;
    case core::ProgramCall::ReadKey: call(headless::Call::ReadKey, arg); break;
    case core::ProgramCall::SleepMs: call(headless::Call::SleepMs, arg); break;
    case core::ProgramCall::EndProgram: call(headless::Call::EndProgram, arg); break;
  }
}

void Headless::present_rows(const std::uint8_t (*)[SCREEN_WIDTH], const int* rows, int count) {
  last_rows.assign(rows, rows + count);
  ++presents;
  if (observer) observer(&state().shown[0][0]);
}

bool Headless::wait_for_wake(core::Clock::time_point deadline, bool watch_input) {
  if (threading() == Threading::SingleThread) {
    // A pass that waits for drawing to pause waits in real time, which the drawing
    // takes; virtual time moves only in the program's pauses.
    std::this_thread::sleep_until(deadline);
    return false;
  }
  const bool input = Backend::wait_for_wake(deadline, watch_input);
  if (input) ++input_wakes;
  return input;
}

void Headless::call(headless::Call c, int arg) {
  if (hook) hook({c, arg, clock});
}

void Headless::take_reported_input() {
  if (refreshing)
    input_arrived();
  else if (auto_refresh)
    core::take_input_locked(*this);
}

}  // namespace headless::detail

core::Backend& core::backend() { return headless::detail::headless_backend(); }

double seconds_now() {
  headless::detail::Headless& h = headless::detail::headless_backend();
  h.call(headless::Call::SecondsNow, 0);
  return h.clock;
}
