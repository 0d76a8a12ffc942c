// The lifecycle of every backend with a window, over core::Backend: the refresh thread
// (start, the open handshake, stop, wake, join) or the single-thread mode, the
// one-line error, the pause and the end.
#include "backend.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace core {

void Backend::report_fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void Backend::exit_process(int status) {
  std::fflush(nullptr);
  std::exit(status);
}

namespace {

std::thread refresh_thread;
std::atomic<bool> stop_window{false};
bool single_thread_open = false;

// Whether the refresh thread runs, for a signal's end on another thread.
std::mutex run_mutex;
std::condition_variable run_cv;
bool window_running = false;

// The program's key calls: the backend's watch, then, in single-thread mode, the pass
// and the turn that a program polling keys without pausing gets every period.
void key_call(ProgramCall call, int arg) {
  Backend& b = backend();
  b.program_call(call, arg);
  if (single_thread_open) single_thread_key_call(b);
}

// Runs on the refresh thread from start to end.
void run_window(Backend& b, std::promise<std::string>& opened) {
#if defined(__linux__)
  // So that a debugger, top -H and the measurements tell the two threads apart.
  pthread_setname_np(pthread_self(), "pelocades-pass");
#endif
  {
    std::lock_guard lk(run_mutex);
    window_running = true;
  }
  std::string error = stop_window.load() ? std::string("the program is ending") : b.open_window();
  const bool ok = error.empty();
  opened.set_value(std::move(error));
  if (ok) refresh_loop(b, stop_window, b.period(), default_defer_policy());
  b.close_window();
  {
    std::lock_guard lk(run_mutex);
    window_running = false;
  }
  run_cv.notify_all();
}

std::string start_refresh_thread(Backend& b) {
  // Kept beyond this call: the refresh thread may still be inside set_value when the
  // result arrives here. A fresh one for each start: the refresh thread of the last
  // one has been joined (a test's lifecycle runs many times in one process).
  static std::promise<std::string> opened;
  opened = std::promise<std::string>();
  auto result = opened.get_future();
  stop_window = false;
  refresh_thread = std::thread([&b] { run_window(b, opened); });
  std::string error = result.get();
  if (!error.empty()) refresh_thread.join();
  return error;
}

void stop_refresh_thread(Backend& b) {
  if (!refresh_thread.joinable()) return;
  stop_window.store(true, std::memory_order_release);
  b.wake();  // the wait between passes may be a long one
  refresh_thread.join();
}

}  // namespace

void end_lifecycle() {
  Backend& b = backend();
  stop_refresh_thread(b);
  if (single_thread_open) {
    single_thread_end(b);
    b.close_window();
    single_thread_open = false;
  }
  key_call_hook = nullptr;
  close_all_files();
}

bool close_window_within(std::chrono::milliseconds bound) {
  std::unique_lock lk(run_mutex);
  if (!window_running) return true;
  stop_window.store(true, std::memory_order_release);
  backend().wake();
  return run_cv.wait_for(lk, bound, [] { return !window_running; });
}

}  // namespace core

using core::state;

void init_platform(int, char**) {
  core::Backend& b = core::backend();
  const bool single_thread = b.threading() == core::Backend::Threading::SingleThread;
  core::key_call_hook = single_thread || b.watches_program() ? core::key_call : nullptr;
  b.init();
}

void set_window_title(std::string_view title) {
  std::lock_guard lk(screen_lock());
  state().title = std::string(title.substr(0, 127));
  core::backend().title_changed();
}

bool open_screen(int width, int height, int bits_per_pixel, bool, int, int) {
  if (width != SCREEN_WIDTH || height != SCREEN_HEIGHT || bits_per_pixel != 8) return false;
  if (core::refresh_thread.joinable() || core::single_thread_open) return true;
  core::Backend& b = core::backend();
  {
    std::lock_guard lk(screen_lock());
    core::open_state();
  }
  std::string error;
  if (b.threading() == core::Backend::Threading::SingleThread) {
    error = b.open_window();
    if (error.empty()) {
      core::single_thread_open = true;
      core::single_thread_start(b);
    }
  } else {
    error = core::start_refresh_thread(b);
  }
  if (!error.empty()) {
    // Going on without a screen would leave a process that nobody can see or end.
    b.report_fatal("pelocades: cannot open a window or a full screen: " + error);
    core::close_all_files();
    b.exit_process(1);
  }
  return true;
}

void sleep_ms(int ms) {
  core::Backend& b = core::backend();
  b.program_call(core::ProgramCall::SleepMs, ms);
  if (core::single_thread_open) {
    core::single_thread_pause(b, ms);
    return;
  }
  // The pause tells the refresh thread that the picture is finished.
  const core::ProgramPause pause(ms);
  if (ms > 0) b.pause(ms);
}

void end_program(int status) {
  core::Backend& b = core::backend();
  b.program_call(core::ProgramCall::EndProgram, status);
  core::end_lifecycle();
  b.exit_process(status);
  std::abort();  // not reached: exit_process does not return
}
