// The refresh pass shared by every backend: window messages, the key-state table and
// presenting the changed rows, about every 10 ms on the platform's own thread; and
// between passes, input taken as it arrives and a picture presented as soon as the
// program pauses after drawing it.
#include <cstring>

#include "core.h"
#include "input.h"

namespace core {

RefreshTuning& refresh_tuning() {
  static RefreshTuning tuning;
  return tuning;
}

DeferPolicy default_defer_policy() { return refresh_tuning().defer; }

PresentDecision decide_present(Clock::time_point now, Clock::time_point last_draw_end,
                               Clock::time_point pass_start, bool rows_marked,
                               const DeferPolicy& policy, bool program_paused) {
  if (!rows_marked) return PresentDecision::Nothing;
  if (program_paused || now - last_draw_end >= policy.quiet) return PresentDecision::Present;
  if (now - pass_start >= policy.max_defer) return PresentDecision::PresentForced;
  return PresentDecision::Retry;
}

WakeSteps RefreshSchedule::on_wake(Clock::time_point now, bool input_waiting, bool present_asked) {
  WakeSteps steps;
  if (now >= next_) {
    // The pass takes the input and presents the marked rows itself.
    steps.pass = true;
    next_ += period_;
    if (next_ <= now) next_ = now + period_;  // fell behind: no catch-up burst
    watch_input_ = true;
    return steps;
  }
  steps.take_input = input_waiting && watch_input_;
  steps.present_paused = present_asked;
  return steps;
}

// ---- The wait between passes ----------------------------------------------------------

bool RefreshBackend::wait_for_wake(Clock::time_point deadline, bool watch_input) {
  std::unique_lock lk(wait_mutex_);
  wait_cv_.wait_until(lk, deadline, [&] { return woken_ || (watch_input && input_); });
  woken_ = false;
  const bool input = watch_input && input_;
  if (input) input_ = false;
  return input;
}

void RefreshBackend::wake() {
  {
    std::lock_guard lk(wait_mutex_);
    woken_ = true;
  }
  wait_cv_.notify_one();
}

void RefreshBackend::input_arrived() {
  {
    std::lock_guard lk(wait_mutex_);
    input_ = true;
  }
  wait_cv_.notify_one();
}

namespace {

// The backend whose refresh loop runs, for ProgramPause to wake.
std::atomic<RefreshBackend*> waiting_backend{nullptr};

}  // namespace

int present_marked_locked(RefreshBackend& backend) {
  State& s = state();
  s.present_asked = false;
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
  backend.handle_messages();
  fill_key_table(s.keys);
  backend.holding(anything_held());
}

namespace {

bool any_marked() {
  const State& s = state();
  static_assert(sizeof(bool) == 1);
  return std::memchr(s.marks, 1, sizeof s.marks) != nullptr;
}

}  // namespace

int refresh_pass_locked(RefreshBackend& backend) {
  refresh_keys_locked(backend);
  return present_marked_locked(backend);
}

bool take_input_locked(RefreshBackend& backend) {
  State& s = state();
  bool before[128];
  std::memcpy(before, s.keys, sizeof before);
  refresh_keys_locked(backend);
  return std::memcmp(before, s.keys, sizeof before) != 0;
}

int present_asked_locked(RefreshBackend& backend) {
  State& s = state();
  if (!s.present_asked) return 0;
  s.present_asked = false;
  // Found too late, once the program's thread has left its pause: the pass decides.
  if (!s.program_paused.load(std::memory_order_acquire) || !any_marked()) return 0;
  s.last_present_forced = false;
  return present_marked_locked(backend);
}

ProgramPause::ProgramPause(int ms) : active_(ms > 0 && refresh_tuning().present_at_pause) {
  if (!active_) return;
  State& s = state();
  {
    std::lock_guard lk(core::screen_mutex());
    s.program_paused.store(true, std::memory_order_release);
    if (s.screen_open) {
      // Rows drawn over with what is shown (the key redrawn on every look) would
      // only wake the refresh thread for nothing.
      for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        if (!s.marks[y]) continue;
        if (std::memcmp(s.pixels[y], s.shown[y], SCREEN_WIDTH) == 0)
          s.marks[y] = false;
        else
          asked_ = true;
      }
      if (asked_) s.present_asked = true;
    }
  }
  if (!asked_) return;
  if (RefreshBackend* backend = waiting_backend.load(std::memory_order_acquire)) backend->wake();
}

ProgramPause::~ProgramPause() {
  if (active_) state().program_paused.store(false, std::memory_order_release);
}

// The pass: messages and key table, then the marked rows once drawing has paused, so
// that a picture cleared and redrawn in several operations is not shown half done;
// within the bound, present anyway.
void refresh_pass(RefreshBackend& backend, std::unique_lock<std::mutex>& lk,
                           Clock::time_point start, const DeferPolicy& policy,
                           const std::atomic<bool>& stop) {
  State& s = state();
  refresh_keys_locked(backend);
  for (;;) {
    const auto last =
        Clock::time_point(Clock::duration(s.last_draw_end.load(std::memory_order_relaxed)));
    PresentDecision d = decide_present(Clock::now(), last, start, any_marked(), policy,
                                       s.program_paused.load(std::memory_order_acquire));
    if (d == PresentDecision::Nothing) {
      s.present_asked = false;
      return;
    }
    if (d == PresentDecision::Retry && stop.load(std::memory_order_acquire))
      d = PresentDecision::PresentForced;  // ending: show what there is
    if (d != PresentDecision::Retry) {
      s.last_present_forced = d == PresentDecision::PresentForced;
      present_marked_locked(backend);
      return;
    }
    lk.unlock();
    // The program's entering its pause ends this wait early.
    backend.wait_for_wake(Clock::now() + policy.retry, false);
    lk.lock();
  }
}

void refresh_loop(RefreshBackend& backend, const std::atomic<bool>& stop,
                  std::chrono::milliseconds period, DeferPolicy policy) {
  std::mutex& lock = core::screen_mutex();
  waiting_backend.store(&backend, std::memory_order_release);
  // A pause that began before this loop could wake it has its present taken at once.
  backend.wake();
  RefreshSchedule schedule(Clock::now(), period);
  const bool between_passes = refresh_tuning().input_between_passes;
  while (!stop.load(std::memory_order_acquire)) {
    const bool input =
        backend.wait_for_wake(schedule.deadline(), between_passes && schedule.watch_input());
    const auto now = Clock::now();
    std::unique_lock lk(lock);
    const WakeSteps steps = schedule.on_wake(now, input, state().present_asked);
    if (steps.pass) {
      refresh_pass(backend, lk, now, policy, stop);
      continue;
    }
    if (steps.present_paused) present_asked_locked(backend);
    if (steps.take_input && !take_input_locked(backend)) schedule.input_changed_no_key();
  }
  waiting_backend.store(nullptr, std::memory_order_release);
}

}  // namespace core
