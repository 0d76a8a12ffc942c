// The headless backend's state, shared by the backend (headless_backend.cpp) and the
// controls the tests drive it with (controls.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "backend.h"
#include "headless.h"
#include "input.h"

namespace headless::detail {

class Headless final : public core::Backend {
 public:
  double clock = 1000.0;  // virtual time in seconds (seconds_now)
  bool auto_refresh = true;
  int refresh_period_ms = 0;  // the refresh thread's period; 0: the single-thread mode
  std::function<void(const headless::CallInfo&)> hook;
  std::function<void(const std::uint8_t*)> observer;
  std::vector<int> last_rows;
  std::uint64_t presents = 0;
  std::atomic<std::uint64_t> input_wakes{0};
  // Between open_window and close_window on the refresh thread: its refresh loop runs.
  std::atomic<bool> refreshing{false};

  Threading threading() const override;
  std::chrono::milliseconds period() const override;
  std::string open_window() override;
  void close_window() override;
  void pause(int ms) override;
  [[noreturn]] void exit_process(int status) override;
  core::Clock::time_point now() override;
  bool watches_program() const override { return true; }
  void program_call(core::ProgramCall call, int arg) override;

  // The "window" reports its keys as they come (controls.cpp): nothing waits here.
  void handle_messages() override {}
  void present_rows(const std::uint8_t (*pixels)[SCREEN_WIDTH], const int* rows,
                    int count) override;
  bool wait_for_wake(core::Clock::time_point deadline, bool watch_input) override;

  // The test hook's call, if a hook is set.
  void call(headless::Call c, int arg);
  // [holder] The window reported input: the refresh thread is woken to take it, and
  // without one it is taken at once (auto-refresh), as a refresh thread would take it.
  void take_reported_input();
};

Headless& headless_backend();

inline std::unique_lock<std::mutex> locked() { return std::unique_lock(core::screen_mutex()); }

}  // namespace headless::detail
