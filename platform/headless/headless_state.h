// The headless backend's state, shared by the backend (headless_backend.cpp) and the
// controls the tests drive it with (controls.cpp).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "headless.h"
#include "input.h"

namespace headless::detail {

struct Headless final : core::RefreshBackend {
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

  // The "window" reports its keys as they come (controls.cpp): nothing waits here.
  void handle_messages() override {}
  void present_rows(const std::uint8_t (*)[SCREEN_WIDTH], const int* rows, int count) override {
    last_rows.assign(rows, rows + count);
    ++presents;
    if (observer) observer(&core::state().shown[0][0]);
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

Headless& hl();

// The test hook's call, if a hook is set.
void call(headless::Call c, int arg);
void key_hook(core::ProgramCall c, int arg);

inline std::unique_lock<std::mutex> locked() { return std::unique_lock(core::screen_mutex()); }

}  // namespace headless::detail
