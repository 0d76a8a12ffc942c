// The file table's system calls on a POSIX system: open, read, write, close, flock and
// lseek on descriptors, each failure sorted into the table's classes (core/files.h).
//
// A symbolic link in the name's place is followed only when it belongs to the player
// or to root, whatever the folder (the rule Linux applies to sticky world-writable
// folders with fs.protected_symlinks): in a folder that others may write, a link that
// someone else planted could otherwise point the game's writes at any file the player
// owns. The link is looked at through a descriptor of its own and its target read
// from there, so that swapping it between the look and the open changes nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "files.h"

namespace {

using core::NativeFile;
using core::OpenStep;
using core::SysError;

// O_NONBLOCK keeps a FIFO or device from blocking the open; O_NOCTTY keeps a
// terminal from becoming ours. Both only matter until the regular-file check.
constexpr int OPEN_FLAGS = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

SysError error_class(int err) { return err == EINTR ? SysError::Interrupted : SysError::Failed; }
SysError error_class() { return error_class(errno); }

int flags_for(OpenStep step) {
  if (step == OpenStep::ReadWrite) return O_RDWR;
  if (step == OpenStep::CreateNew) return O_RDWR | O_CREAT | O_EXCL;
  return O_RDONLY;
}

// Gives the open descriptor, or -1 with `error` set.
#if defined(O_PATH) && !defined(__EMSCRIPTEN__)

// Links followed at most, as a chain; a longer chain (or a loop) is refused.
constexpr int MAX_LINKS = 8;

bool may_follow(const struct stat& link) { return link.st_uid == ::geteuid() || link.st_uid == 0; }

class Folder {
 public:
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_ >= 0 ? fd_ : AT_FDCWD; }
  void take(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

int open_name(const std::string& name, int flags, SysError& error) {
  Folder folder;  // where `base` is looked up: the working folder, then each link's
  std::string base = name;
  for (int links = 0;; ++links) {
    const int fd = ::openat(folder.fd(), base.c_str(), flags | OPEN_FLAGS | O_NOFOLLOW, 0666);
    if (fd >= 0) return fd;
    if (errno != ELOOP && errno != EMLINK) {
      error = error_class();
      return -1;
    }
    // A symbolic link, or too many links on the way to it.
    error = SysError::Refused;
    if (links == MAX_LINKS) return -1;
    const int link = ::openat(folder.fd(), base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) {
      error = error_class();
      return -1;
    }
    struct stat st {};
    char target[PATH_MAX];
    ssize_t n = -1;
    if (::fstat(link, &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        ::close(link);  // replaced by something else meanwhile: look again
        continue;
      }
      if (may_follow(st)) n = ::readlinkat(link, "", target, sizeof target);
    }
    ::close(link);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) return -1;  // someone else's
    // The target, from the link's own folder.
    const std::string to(target, static_cast<std::size_t>(n));
    const std::size_t slash = to.rfind('/');
    if (slash == std::string::npos) {
      base = to;
      continue;
    }
    base = to.substr(slash + 1);
    if (base.empty()) return -1;  // a folder
    const std::string dir = slash == 0 ? "/" : to.substr(0, slash);
    const int next = ::openat(folder.fd(), dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      error = error_class();
      return -1;
    }
    folder.take(next);
  }
}

#else

int open_name(const std::string& name, int flags, SysError& error) {
  const int fd = ::open(name.c_str(), flags | OPEN_FLAGS, 0666);
  if (fd < 0) error = error_class();
  return fd;
}

#endif

core::SysOpened open_file(const std::string& name, OpenStep step) {
  SysError error = SysError::Failed;
  const int fd = open_name(name, flags_for(step), error);
  if (fd < 0) return {error, -1};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);  // a directory, FIFO or device counts as a file that cannot be opened
    return {SysError::Refused, -1};
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return {SysError::None, fd};
}

core::SysMoved read_some(NativeFile file, void* dest, std::size_t n) {
  const ssize_t r = ::read(static_cast<int>(file), dest, n);
  if (r < 0) return {error_class(), 0};
  return {SysError::None, static_cast<std::size_t>(r)};
}

core::SysMoved write_some(NativeFile file, const void* src, std::size_t n) {
  const ssize_t w = ::write(static_cast<int>(file), src, n);
  if (w < 0) return {error_class(), 0};
  return {SysError::None, static_cast<std::size_t>(w)};
}

void close_file(NativeFile file) { ::close(static_cast<int>(file)); }

SysError lock_file(NativeFile file, FileLock lock) {
  const int fd = static_cast<int>(file);
  // flock, not fcntl: its lock belongs to this open of the file, so that nothing
  // else in the process (a second open of the same file) can drop it. (In the browser
  // it does nothing; the page's storage keeps other tabs apart, see web/storage.js.)
  if (::flock(fd, (lock == FileLock::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
    return SysError::None;
  if (errno == EWOULDBLOCK) return SysError::Busy;
  if (errno == EINTR) return SysError::Interrupted;
  return SysError::None;  // a file system without such locks: the file is used unlocked
}

SysError seek_start(NativeFile file) {
  if (::lseek(static_cast<int>(file), 0, SEEK_SET) == 0) return SysError::None;
  return error_class();
}

}  // namespace

const core::FileSystem core::system_files{open_file, read_some,   write_some,
                                          close_file, lock_file, seek_start};
