// Binary file access for the high-score file: an opening chain that never empties a
// stored file and never blocks, zero-filled short reads, and no error that escapes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core.h"

namespace {

// Open descriptors by handle - 1; -1 where the slot is free. Used by the program's
// thread only.
std::array<int, 16> open_fds = [] {
  std::array<int, 16> a{};
  a.fill(-1);
  return a;
}();

std::atomic<int> open_count{0};

int fd_of(FileHandle h) {
  if (h < 1 || h > static_cast<int>(open_fds.size())) return -1;
  return open_fds[static_cast<std::size_t>(h - 1)];
}

// O_NONBLOCK keeps a FIFO or device from blocking the open; O_NOCTTY keeps a
// terminal from becoming ours. Both only matter until the regular-file check.
constexpr int OPEN_FLAGS = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

int open_retrying(const char* name, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(name, flags | OPEN_FLAGS, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

FileHandle open_binary_file(const std::string& name) {
  std::size_t slot = 0;
  while (slot < open_fds.size() && open_fds[slot] >= 0) ++slot;
  if (slot == open_fds.size()) return 0;

  // Read-write on the existing file; else create it, but only if there is none, so
  // that a passing failure of the first attempt can never truncate a stored file;
  // else read-only.
  int fd = open_retrying(name.c_str(), O_RDWR);
  if (fd < 0) fd = open_retrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd < 0) fd = open_retrying(name.c_str(), O_RDONLY);
  if (fd < 0) return 0;

  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);  // a directory, FIFO or device counts as a file that cannot be opened
    return 0;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  open_fds[slot] = fd;
  open_count.fetch_add(1);
  return static_cast<FileHandle>(slot + 1);
}

std::size_t read_file(FileHandle file, void* dest, std::size_t n) {
  auto* out = static_cast<unsigned char*>(dest);
  std::size_t got = 0;
  const int fd = fd_of(file);
  while (fd >= 0 && got < n) {
    const ssize_t r = ::read(fd, out + got, n - got);
    if (r > 0)
      got += static_cast<std::size_t>(r);
    else if (r < 0 && errno == EINTR)
      continue;
    else
      break;  // end of file or an error: the rest reads as zeros
  }
  std::memset(out + got, 0, n - got);
  return got;
}

std::size_t write_file(FileHandle file, const void* src, std::size_t n) {
  const auto* in = static_cast<const unsigned char*>(src);
  std::size_t put = 0;
  const int fd = fd_of(file);
  while (fd >= 0 && put < n) {
    const ssize_t w = ::write(fd, in + put, n - put);
    if (w > 0)
      put += static_cast<std::size_t>(w);
    else if (w < 0 && errno == EINTR)
      continue;
    else
      break;  // read-only, full or failing: the rest is lost
  }
  return put;
}

void close_file(FileHandle file) {
  const int fd = fd_of(file);
  if (fd < 0) return;
  ::close(fd);
  open_fds[static_cast<std::size_t>(file - 1)] = -1;
  open_count.fetch_sub(1);
}

namespace core {

void close_all_files() {
  for (int h = 1; h <= static_cast<int>(open_fds.size()); ++h) close_file(h);
}

int files_open() { return open_count.load(); }

}  // namespace core
