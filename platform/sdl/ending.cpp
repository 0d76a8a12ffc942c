// The program's ends outside the game: signals and a lost display.
#include "ending.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "core.h"

namespace {

// A lock-free atomic, so that the handler may set it and another thread read it.
std::atomic<int> pending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_end_signal(int sig) { pending_signal.store(sig, std::memory_order_relaxed); }

void write_error(const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

void install_end_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_end_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
}

int pending_end_signal() { return pending_signal.load(std::memory_order_relaxed); }

void finish_saves() {
  // A save is one open, one 8-byte write and a close: microseconds, unless the disk
  // stalls. The bound keeps a stalled disk from holding the end up for long.
  for (int i = 0; i < 200 && core::files_open() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void end_by_signal(int sig, void (*close_window)()) {
  finish_saves();
  close_window();
  // SIGQUIT's default action writes a core file; a game ended by it has nothing to
  // debug, so it ends by the signal without one.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  std::_Exit(128 + sig);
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
