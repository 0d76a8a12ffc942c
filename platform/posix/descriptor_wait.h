// The wait between refresh passes for a window system reached through a socket (X11,
// Wayland): on the socket and on a pipe that wake() writes to, until a deadline, and on
// one more descriptor of input where there is one (game controllers). On Linux an epoll
// set made once, so that a wait costs no more than a plain sleep (poll would register
// the files on every call); poll where epoll cannot be had.
#pragma once

#include <chrono>

class DescriptorWait {
 public:
  DescriptorWait();
  ~DescriptorWait();
  DescriptorWait(const DescriptorWait&) = delete;
  DescriptorWait& operator=(const DescriptorWait&) = delete;

  // Whether the pipe could be made; without it the wait cannot be used.
  bool usable() const { return wake_read_ >= 0; }
  // Waits until `deadline`, until wake(), or, when `watch_input`, until `fd` is
  // readable or broken. Gives true in that last case.
  bool wait(int fd, std::chrono::steady_clock::time_point deadline, bool watch_input);
  // Ends the current wait, or the next one, early. Any thread, and signal handlers.
  void wake();
  // Whether the wait that ended last watched `fd` and found nothing to read, so that
  // a look at the socket right after can be left out. Cleared by the reading.
  bool found_socket_empty();
  // Another descriptor of input, watched with `fd`: a wait that watches input ends
  // when it is readable too (giving false, for `fd` has nothing), and take_also_ready
  // tells so. -1: none.
  void watch_also(int fd);
  // Whether a wait found the other descriptor readable since the last take.
  bool also_ready() const { return also_ready_; }
  bool take_also_ready();

 private:
  bool make_epoll(int fd);
  int wake_read_ = -1;
  int wake_write_ = -1;
  int epoll_all_ = -1;   // the pipe and the socket
  int epoll_wake_ = -1;  // the pipe alone
  int fd_ = -1;
  int also_fd_ = -1;
  bool epoll_failed_ = false;
  bool seen_empty_ = false;
  bool also_ready_ = false;
};
