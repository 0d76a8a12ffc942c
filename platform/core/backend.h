// What a backend supplies, and the lifecycle the core runs over it: init_platform,
// set_window_title, open_screen (the refresh thread, its open handshake and the
// one-line error), sleep_ms and end_program (stop, wake, join, close the files, end)
// are written once, in backend.cpp, for every backend with a window. A backend
// derives from core::Backend, defines core::backend() to give it, and defines
// seconds_now() on its system's clock. platform/README.md has the whole list.
#pragma once

#include <chrono>
#include <string>

#include "core.h"

namespace core {

class Backend : public RefreshBackend {
 public:
  // Where the window and the refresh passes run.
  enum class Threading {
    // A refresh thread of the platform's own opens the window, runs refresh_loop and
    // closes the window; the program's thread never touches the window system.
    RefreshThread,
    // Everything on the program's thread (a system that keeps its window on the
    // process's first thread, or a page with no threads): the refresh pass runs at
    // the program's pauses and, every period, at its key calls (single_thread.cpp).
    SingleThread,
  };
  virtual Threading threading() const { return Threading::RefreshThread; }
  // The refresh passes' period.
  virtual std::chrono::milliseconds period() const { return std::chrono::milliseconds(10); }

  // From init_platform, on the program's thread: ready the system layer (hints, timer
  // resolution, end signals).
  virtual void init() {}
  // The caption in state().title changed (set_window_title, with the lock held).
  virtual void title_changed() {}
  // Opens the window with the caption in state().title: client area exactly 640 x 480,
  // centred, not resizable, brought to the front; full screen only when no window can
  // be had. Gives "" once the screen can be presented, else the reason it cannot (the
  // end of the line "pelocades: cannot open a window or a full screen: ..."). On the
  // refresh thread (or the program's, in single-thread mode), without the lock.
  virtual std::string open_window() = 0;
  // Closes the window and restores what the display changed; on the thread that
  // opened it, after its last pass, and also after open_window failed.
  virtual void close_window() = 0;
  // The program's plain pause of `ms` (> 0) milliseconds, that keys do not cut short.
  // In single-thread mode the system's turn for about that long (0: one turn, as short
  // as the system gives): its events arrive then.
  virtual void pause(int ms) = 0;
  // In single-thread mode the wait between looks at a picture still being drawn is a
  // turn of the system; otherwise RefreshBackend's.
  bool wait_for_wake(Clock::time_point deadline, bool watch_input) override;
  // Shows the one-line error (default: on standard error).
  virtual void report_fatal(const std::string& line);
  // Ends the process with `status`, last of all (default: flush the streams, exit).
  [[noreturn]] virtual void exit_process(int status);

  // The clock the single-thread mode goes by: when the program's pause ends and when a
  // key call is due for a turn. steady_clock; a backend for tests gives virtual time.
  virtual Clock::time_point now() { return Clock::now(); }
  // A backend for tests watches the program: when this gives true (at init_platform),
  // each key_down, read_key, sleep_ms and end_program is told to program_call first,
  // before it acts, on the program's thread.
  virtual bool watches_program() const { return false; }
  virtual void program_call(ProgramCall, int) {}
};

// The backend of this build; each backend (or a backend that chooses between two
// adapters at its first call) defines it once.
Backend& backend();

// What end_program does before the process ends: the refresh thread stopped, woken and
// joined, or in single-thread mode the last picture presented and the window closed;
// the program's calls no longer watched; the files closed. A backend for tests that
// runs the lifecycle again in the same process ends the last run with it.
void end_lifecycle();

// For a signal's end, from any thread: asks the refresh thread to stop, wakes it and
// waits at most `bound` for it to close the window. True when it did, or none ran.
bool close_window_within(std::chrono::milliseconds bound);

// ---- Single-thread mode (single_thread.cpp) ----------------------------------------

// sleep_ms: presents what the program drew once drawing is quiet, gives the system its
// turn for the rest of the pause, then takes its events and the key table.
void single_thread_pause(Backend& backend, int ms);
// The key-call hook: a program polling keys without pausing gets a pass and a turn of
// the system every period.
void single_thread_key_call(Backend& backend);
// end_program: the last picture presented.
void single_thread_end(Backend& backend);
// open_screen: the first turn counts from here.
void single_thread_start(Backend& backend);

}  // namespace core
