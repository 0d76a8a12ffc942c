// A thread that waits on a copy of a socket for the other end's hang-up.
#include "hang_up_watch.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <thread>

bool watch_for_hang_up(int fd, void (*on_lost)()) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  std::thread([copy, on_lost] {
    // No events asked for: poll reports only the hang-up or an error on the socket,
    // never the server's messages, which are the window system's to read.
    pollfd p{copy, 0, 0};
    for (;;) {
      const int r = poll(&p, 1, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r > 0 && (p.revents & (POLLHUP | POLLERR))) on_lost();
      if (r < 0 || (p.revents & POLLNVAL)) return;  // cannot watch; the system's report remains
    }
  }).detach();
  return true;
}
