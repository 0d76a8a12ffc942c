// The file table's system calls on a POSIX system: open, read, write and close on
// descriptors, each failure sorted into the table's classes (core/files.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"

namespace {

using core::NativeFile;
using core::OpenStep;
using core::SysError;

// O_NONBLOCK keeps a FIFO or device from blocking the open; O_NOCTTY keeps a
// terminal from becoming ours. Both only matter until the regular-file check.
constexpr int OPEN_FLAGS = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

SysError error_class() { return errno == EINTR ? SysError::Interrupted : SysError::Failed; }

core::SysOpened open_file(const std::string& name, OpenStep step) {
  int flags = O_RDONLY;
  if (step == OpenStep::ReadWrite) flags = O_RDWR;
  if (step == OpenStep::CreateNew) flags = O_RDWR | O_CREAT | O_EXCL;
  const int fd = ::open(name.c_str(), flags | OPEN_FLAGS, 0666);
  if (fd < 0) return {error_class(), -1};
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

}  // namespace

const core::FileSystem core::system_files{open_file, read_some, write_some, close_file};
