// The refresh pass shared by both backends: window messages, the key-state table and
// presenting the changed rows, about every 10 ms on the platform's own thread.
#include <algorithm>
#include <cstring>
#include <thread>

#include "core.h"

namespace core {

DeferPolicy default_defer_policy() {
#if defined(PELOCADES_PRESENT_AT_ONCE)
  return {std::chrono::microseconds(0), std::chrono::microseconds(1000),
          std::chrono::microseconds(0)};
#else
  // The game draws a picture as a burst of operations a few microseconds apart, and
  // a whole burst takes well under 200 us; 300 us of quiet therefore means the
  // picture is complete. Looking again after 1 ms, and presenting anyway after 4 ms,
  // keeps a program that never pauses on screen at least every pass.
  return {std::chrono::microseconds(300), std::chrono::microseconds(1000),
          std::chrono::microseconds(4000)};
#endif
}

PresentDecision decide_present(Clock::time_point now, Clock::time_point last_draw_end,
                               Clock::time_point pass_start, bool rows_marked,
                               const DeferPolicy& policy) {
  if (!rows_marked) return PresentDecision::Nothing;
  if (now - last_draw_end >= policy.quiet) return PresentDecision::Present;
  if (now - pass_start >= policy.max_defer) return PresentDecision::PresentForced;
  return PresentDecision::Retry;
}

int present_marked_locked(RefreshBackend& backend) {
  State& s = state();
  int rows[SCREEN_HEIGHT];
  int count = 0;
  for (int y = 0; y < SCREEN_HEIGHT; ++y) {
    if (!s.marks[y]) continue;
    s.marks[y] = false;
    // A row drawn over with the same pixels (the game redraws the key on every
    // pass) needs no presenting.
    if (!same_bytes(s.pixels[y], s.shown[y], SCREEN_WIDTH)) {
      std::memcpy(s.shown[y], s.pixels[y], SCREEN_WIDTH);
      rows[count++] = y;
    }
  }
  if (count > 0) backend.present_rows(s.pixels, rows, count);
  return count;
}

void refresh_keys_locked(RefreshBackend& backend) {
  State& s = state();
  const bool activation_changed = backend.handle_messages();
  bool down[128] = {};
  backend.read_keyboard(down);
  // Right after a gain or loss of activation every key reads released until the
  // next pass.
  for (int i = 0; i < 128; ++i) s.keys[i] = down[i] && !activation_changed;
}

namespace {

bool any_marked() {
  const State& s = state();
  return std::any_of(std::begin(s.marks), std::end(s.marks), [](bool m) { return m; });
}

}  // namespace

int refresh_pass_locked(RefreshBackend& backend) {
  refresh_keys_locked(backend);
  return present_marked_locked(backend);
}

void refresh_loop(RefreshBackend& backend, const std::atomic<bool>& stop,
                  std::chrono::milliseconds period, DeferPolicy policy) {
  std::mutex& lock = screen_lock().native();
  auto next = Clock::now() + period;
  while (!stop.load(std::memory_order_acquire)) {
    std::this_thread::sleep_until(next);
    const auto pass_start = Clock::now();
    next += period;
    if (next <= pass_start) next = pass_start + period;  // fell behind: no catch-up burst

    std::unique_lock lk(lock);
    refresh_keys_locked(backend);
    // Present once drawing has paused, so that a picture cleared and redrawn in
    // several operations is not shown half done; within the bound, present anyway.
    for (;;) {
      const auto last = Clock::time_point(Clock::duration(
          state().last_draw_end.load(std::memory_order_relaxed)));
      PresentDecision d = decide_present(Clock::now(), last, pass_start, any_marked(), policy);
      if (d == PresentDecision::Nothing) break;
      if (d == PresentDecision::Retry && stop.load(std::memory_order_acquire))
        d = PresentDecision::PresentForced;  // ending: show what there is
      if (d != PresentDecision::Retry) {
        state().last_present_forced = d == PresentDecision::PresentForced;
        present_marked_locked(backend);
        break;
      }
      lk.unlock();
      std::this_thread::sleep_for(policy.retry);
      lk.lock();
    }
  }
}

}  // namespace core
