// The X display's probe in a child process that may be ended unanswered.
#include "x_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "xlib.h"

#if defined(__unix__) && __has_include(<X11/Xlib.h>)

namespace {

// In the child: opens the display and tells the parent whether it could, on `out`.
[[noreturn]] void open_and_tell(const Xlib& x, pid_t parent, int out) {
  // Ended with the parent, whatever ends it; and gone at once if that was already so.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  const char answer = x.open_display(nullptr) ? 'y' : 'n';
  (void)!write(out, &answer, 1);
  _exit(0);  // nothing of the parent's is run or flushed; the connection closes with it
}

// What the child said within `bound`: 'y', 'n', or 0 when it said nothing in time.
char answer_within(int in, std::chrono::milliseconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{in, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    char answer = 0;
    const ssize_t n = read(in, &answer, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 ? answer : 'n';  // ended without a word: it could not
  }
}

}  // namespace

std::string probe_x_display(std::chrono::milliseconds bound) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return "DISPLAY is not set";
  const std::string display = name;
  const Xlib& x = xlib();  // loaded before the child is made, which only calls it
  if (!x.loaded) return "libX11 cannot be loaded for the X display " + display;
  const std::string late = "the X display " + display + " did not answer within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
                           " s";
  const std::string refused = "cannot connect to the X display " + display;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return x.open_display(nullptr) ? "" : refused;
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) open_and_tell(x, parent, pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (child < 0) {
    // No process to be had: unbounded, as SDL's own connection would be.
    ::close(pipe_fds[0]);
    Display* d = x.open_display(nullptr);
    if (d) x.close_display(d);
    return d ? "" : refused;
  }
  const char answer = answer_within(pipe_fds[0], bound);
  ::close(pipe_fds[0]);
  if (answer == 0) kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (answer == 0) return late;
  return answer == 'y' ? std::string() : refused;
}

#else

std::string probe_x_display(std::chrono::milliseconds) { return "this build has no X11"; }

#endif
