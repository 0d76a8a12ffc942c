// The wait on a socket and a wake pipe.
#include "descriptor_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#if defined(__linux__)
#include <sys/epoll.h>
#endif

DescriptorWait::DescriptorWait() {
  int fds[2];
  // On failure both ends stay -1, which usable() reports and wake() checks.
  if (::pipe(fds) != 0) return;
  // Both ends are non-blocking: wait() drains the pipe until a read fails, and wake() must not
  // stall on a full one.
  for (int fd : fds) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  wake_read_ = fds[0];
  wake_write_ = fds[1];
#if !defined(__linux__)
  epoll_failed_ = true;
#endif
}

DescriptorWait::~DescriptorWait() {
  for (int fd : {wake_read_, wake_write_, epoll_all_, epoll_wake_})
    if (fd >= 0) ::close(fd);
}

void DescriptorWait::wake() {
  // A full pipe (EAGAIN) already holds a wake.
  if (wake_write_ < 0) return;
  const char byte = 1;
  ssize_t n;
  do n = ::write(wake_write_, &byte, 1);
  while (n < 0 && errno == EINTR);
}

// Builds both sets anew for `fd`, closing any earlier ones. fd_ records the socket only if every
// step succeeded; otherwise epoll_failed_ sends this wait and all later ones to poll.
bool DescriptorWait::make_epoll([[maybe_unused]] int fd) {
#if defined(__linux__)
  for (int* e : {&epoll_all_, &epoll_wake_}) {
    if (*e >= 0) ::close(*e);
    *e = epoll_create1(EPOLL_CLOEXEC);
  }
  epoll_event pipe_event{EPOLLIN, {}};
  pipe_event.data.fd = wake_read_;
  epoll_event fd_event{EPOLLIN, {}};
  fd_event.data.fd = fd;
  epoll_event also_event{EPOLLIN, {}};
  also_event.data.fd = also_fd_;
  const bool ok = epoll_all_ >= 0 && epoll_wake_ >= 0 &&
                  epoll_ctl(epoll_all_, EPOLL_CTL_ADD, wake_read_, &pipe_event) == 0 &&
                  epoll_ctl(epoll_all_, EPOLL_CTL_ADD, fd, &fd_event) == 0 &&
                  (also_fd_ < 0 || epoll_ctl(epoll_all_, EPOLL_CTL_ADD, also_fd_, &also_event) == 0) &&
                  epoll_ctl(epoll_wake_, EPOLL_CTL_ADD, wake_read_, &pipe_event) == 0;
  fd_ = ok ? fd : -1;
  epoll_failed_ = !ok;
  return ok;
#else
  return false;
#endif
}

bool DescriptorWait::wait(int fd, std::chrono::steady_clock::time_point deadline,
                          bool watch_input) {
  seen_empty_ = false;
  const auto left = deadline - std::chrono::steady_clock::now();
  // A deadline already past gives 0, so the descriptors are still looked at, without blocking.
  const auto ns =
      left.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() : 0;
  // A failed wait (EINTR) simply ends this one: the caller looks at the clock.
  bool woken = false, input = false, looked = false;
#if defined(__linux__)
  if (!epoll_failed_ && (fd == fd_ || make_epoll(fd))) {
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                           static_cast<long>(ns % 1'000'000'000)};
    epoll_event events[3];
    // Without `watch_input` the set holding the pipe alone is used, so pending socket data can't
    // end the wait.
    const int n =
        epoll_pwait2(watch_input ? epoll_all_ : epoll_wake_, events, 3, &timeout, nullptr);
    if (n < 0 && errno == ENOSYS) epoll_failed_ = true;  // an old kernel: poll from now on
    for (int i = 0; i < n; ++i) {
      const int ready = events[i].data.fd;
      (ready == wake_read_ ? woken : ready == also_fd_ ? also_ready_ : input) = true;
    }
    looked = n >= 0;
  } else
#endif
  {
    pollfd p[3] = {{wake_read_, POLLIN, 0}, {fd, POLLIN, 0}, {also_fd_, POLLIN, 0}};
    // Rounded up, so that a wait never ends before its deadline.
    const int ms = static_cast<int>((ns + 999'999) / 1'000'000);
    // The count cuts entries off the end of the array: 1 leaves the pipe alone, 2 adds the socket,
    // 3 the other descriptor. With 2,500,000 ns left, ms is 3.
    const int n = ::poll(p, watch_input ? (also_fd_ >= 0 ? 3 : 2) : 1, ms);
    if (n > 0) {
      // Any revents bit counts, not just POLLIN, so a hangup or error on the socket is reported as
      // input too.
      woken = p[0].revents != 0;
      input = watch_input && p[1].revents != 0;
      also_ready_ = also_ready_ || (watch_input && also_fd_ >= 0 && p[2].revents != 0);
    }
    looked = n >= 0;
  }
  // Emptied completely, so that several wakes count as one and no leftover byte ends the next wait
  // at once.
  if (woken) {
    char buf[64];
    while (::read(wake_read_, buf, sizeof buf) > 0) {}
  }
  // A timeout counts as having looked; a failed wait, or one on the pipe alone, says nothing about
  // the socket.
  seen_empty_ = looked && watch_input && !input;
  return watch_input && input;
}

void DescriptorWait::watch_also(int fd) {
  also_fd_ = fd;
  // No valid socket equals -1, so the comparison in wait() fails and make_epoll() runs with the
  // new also_fd_.
  fd_ = -1;  // the epoll set is made anew at the next wait
}

// The flag outlasts later waits, which only ever set it, until it is taken here.
bool DescriptorWait::take_also_ready() {
  const bool ready = also_ready_;
  also_ready_ = false;
  return ready;
}

bool DescriptorWait::found_socket_empty() {
  const bool seen = seen_empty_;
  seen_empty_ = false;
  return seen;
}
