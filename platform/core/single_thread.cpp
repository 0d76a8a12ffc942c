// The single-thread mode: the refresh pass on the program's own thread, for a backend
// whose window system must be served from that thread (the page, which has no other;
// a system that keeps its window on the process's first thread). The system's events
// arrive only while the program gives it a turn, in its pauses and, every period,
// from its key calls; the pass runs around those turns.
#include <algorithm>
#include <cmath>

#include "backend.h"

namespace core {

namespace {

Clock::time_point last_turn;  // when the system last had a turn
const std::atomic<bool> never_stop{false};

// The key table and the key buffer from the events the turn brought. The program
// never pauses holding the lock; if it did, the events would wait for the next turn.
void take_events(Backend& b) {
  std::unique_lock lk(screen_mutex(), std::try_to_lock);
  if (lk.owns_lock()) refresh_keys_locked(b);
}

void turn(Backend& b, Clock::duration wait) {
  const double ms = std::chrono::duration<double, std::milli>(wait).count();
  b.pause(ms > 0 ? static_cast<int>(std::ceil(ms)) : 0);
  last_turn = b.now();
}

}  // namespace

bool Backend::wait_for_wake(Clock::time_point deadline, bool watch_input) {
  if (threading() == Threading::RefreshThread)
    return RefreshBackend::wait_for_wake(deadline, watch_input);
  // Nothing but the system's turn can end a wait on the one thread. The deadline is on
  // steady_clock, by which the pass measures the drawing.
  turn(*this, deadline - Clock::now());
  return false;
}

void single_thread_start(Backend& b) { last_turn = b.now(); }

void single_thread_pause(Backend& b, int ms) {
  if (ms <= 0) return;
  const auto end = b.now() + std::chrono::milliseconds(ms);
  {
    // The program pauses: its picture is complete, and is shown as the pause begins.
    std::unique_lock lk(screen_mutex(), std::try_to_lock);
    if (lk.owns_lock()) {
      state().last_present_forced = false;
      present_marked_locked(b);
    }
  }
  turn(b, std::max(end - b.now(), Clock::duration::zero()));
  // So that the program reads the keys as they are when its pause ends.
  take_events(b);
}

void single_thread_key_call(Backend& b) {
  if (!screen_is_open() || b.now() - last_turn < b.period()) return;
  {
    // The pass: the keys, then the rows once drawing has paused (its waits are turns).
    std::unique_lock lk(screen_mutex(), std::try_to_lock);
    if (!lk.owns_lock()) return;
    refresh_pass(b, lk, Clock::now(), default_defer_policy(), never_stop);
  }
  turn(b, Clock::duration::zero());
  take_events(b);
}

void single_thread_end(Backend& b) {
  std::lock_guard lk(screen_mutex());
  present_marked_locked(b);  // the last picture stays on the screen
}

}  // namespace core
