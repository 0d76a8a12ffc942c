// The wait between refresh passes on a window system's socket (posix/descriptor_wait.h)
// with a second descriptor of input beside it, as the Wayland backend waits on its
// game controllers: pipes stand for both.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "descriptor_wait.h"

namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds) ::close(fd);
  }
  int read_end() const { return fds[0]; }
  void put() const { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
};

TEST(DescriptorWait, ASecondDescriptorOfInputEndsAWaitThatWatchesInputAndSaysSo) {
  Pipe socket, controllers;
  DescriptorWait wait;
  ASSERT_TRUE(wait.usable());
  wait.watch_also(controllers.read_end());
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(20); };
  // A wait that would last 30 s if it missed the second descriptor.
  const auto long_wait = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(30); };

  controllers.put();
  EXPECT_FALSE(wait.wait(socket.read_end(), soon(), false));
  EXPECT_FALSE(wait.take_also_ready()) << "a wait that watches no input sees none";

  EXPECT_FALSE(wait.wait(socket.read_end(), long_wait(), true)) << "the socket has nothing";
  EXPECT_TRUE(wait.also_ready());
  EXPECT_TRUE(wait.take_also_ready());
  EXPECT_FALSE(wait.take_also_ready()) << "taken";
  EXPECT_TRUE(wait.found_socket_empty()) << "the socket was watched and found empty";

  socket.put();
  EXPECT_TRUE(wait.wait(socket.read_end(), long_wait(), true));
  EXPECT_TRUE(wait.take_also_ready()) << "both readable: both told";

  wait.watch_also(-1);
  EXPECT_TRUE(wait.wait(socket.read_end(), long_wait(), true));
  EXPECT_FALSE(wait.take_also_ready()) << "no longer watched";
}

}  // namespace
