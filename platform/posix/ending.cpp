// The program's ends outside the game: signals and a lost display.
#include "ending.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core.h"

namespace {

constexpr int END_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<int> pending_signal{0};

sigset_t end_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : END_SIGNALS) sigaddset(&set, sig);
  return set;
}

void write_error(const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Ends the process by `sig` itself, as its default action would, but never with a
// core file (SIGQUIT's default): a game ended by it has nothing to debug.
[[noreturn]] void end_by_signal(int sig) {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  ::_exit(128 + sig);
}

// The end on the first signal, on a thread of its own, so that the waiting thread
// stays free to take a second one.
void end_on(int sig, bool (*close_window)(std::chrono::milliseconds)) {
  finish_saves();
  // A refresh thread that does not close within this is left behind.
  close_window(std::chrono::milliseconds(500));
  std::fflush(nullptr);
  end_by_signal(sig);
}

// The signals come to this thread alone (every other thread blocks them): no handler
// runs on a thread that may hold a lock or wait in a system call.
void take_signals(bool (*close_window)(std::chrono::milliseconds)) {
  const sigset_t set = end_signal_set();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    // The second signal: whoever sends it wants the program gone now.
    if (pending_signal.exchange(sig) != 0) ::_exit(128 + sig);
    try {
      std::thread(end_on, sig, close_window).detach();
    } catch (...) {
      ::_exit(128 + sig);  // no thread for an orderly end
    }
  }
}

}  // namespace

void install_end_signals(bool (*close_window)(std::chrono::milliseconds)) {
  static bool installed = false;
  if (installed) return;
  // Blocked before any other thread starts, so that every thread inherits the mask.
  const sigset_t set = end_signal_set();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  try {
    std::thread(take_signals, close_window).detach();
  } catch (...) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // their default actions, then
    return;
  }
  installed = true;
}

int pending_end_signal() { return pending_signal.load(); }

void exit_unless_signalled(int status) {
  std::fflush(nullptr);
  while (pending_signal.load() != 0) std::this_thread::sleep_for(std::chrono::seconds(1));
  std::exit(status);
}

void finish_saves() {
  // A save is one open, one 8-byte write and a close: microseconds, unless the disk
  // stalls. The bound keeps a stalled disk from holding the end up for long.
  for (int i = 0; i < 200 && core::files_open() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void end_on_display_lost() {
  // Both the connection's watcher and the refresh thread may notice: one line only.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true))
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // until the first ends us
  finish_saves();
  static constexpr char message[] = "pelocades: the display went away; the game has ended\n";
  write_error(message, sizeof message - 1);
  ::_exit(1);
}
