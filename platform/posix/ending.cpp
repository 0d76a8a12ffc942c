// The program's ends outside the game: signals and a lost display.
#include "ending.h"

#include <fcntl.h>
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

// Lock-free atomics and a pipe: all that the handler touches.
std::atomic<int> pending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
int signal_pipe[2] = {-1, -1};

extern "C" void on_end_signal(int sig) {
  // The second signal: whoever sends it wants the program gone now.
  if (pending_signal.exchange(sig) != 0) ::_exit(128 + sig);
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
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

// The thread that ends the program on the first signal.
void watch_signals(bool (*close_window)(std::chrono::milliseconds)) {
  char byte;
  while (::read(signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {}
  const int sig = pending_signal.load();
  finish_saves();
  // What is left of the second: a window thread that does not close in time is left.
  close_window(std::chrono::milliseconds(500));
  std::fflush(nullptr);
  end_by_signal(sig);
}

}  // namespace

void install_end_signals(bool (*close_window)(std::chrono::milliseconds)) {
  if (signal_pipe[0] >= 0 || pipe2(signal_pipe, O_CLOEXEC) != 0) return;
  std::thread(watch_signals, close_window).detach();
  struct sigaction sa {};
  sa.sa_handler = on_end_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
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
  // Both the connection's watcher and the window thread may notice: one line only.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true))
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // until the first ends us
  finish_saves();
  static constexpr char message[] = "pelocades: the display went away; the game has ended\n";
  write_error(message, sizeof message - 1);
  ::_exit(1);
}
