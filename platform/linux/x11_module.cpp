// The Linux backend's X11 entry: the X display's probe, and the SDL backend as a module
// of its own (pelocades-x11.so), loaded only when X11 is chosen and only when it is
// this build's and no other user's. The module is looked for beside the program (a
// build folder) and then where the install puts it, relative to the program's folder as
// the kernel gives it (/proc/self/exe), never from the environment.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "display_systems.h"
#include "module_file.h"
#include "x11_module_stamp.h"
#include "x_probe.h"

namespace {

constexpr char X11_MODULE[] = "pelocades-x11.so";
constexpr char X11_ENTRY[] = "pelocades_x11_backend";
// The module is about 200 KB; a file far larger is no module of ours.
constexpr off_t MODULE_SIZE_LIMIT = 64 << 20;

// A descriptor closed at the end of its scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string errno_text(int e) { return std::strerror(e); }

// `path` with every symbolic link, "." and ".." resolved as far as it exists, the rest
// as written with "." and ".." taken out: what an error line names.
std::string resolved(const std::string& path) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real)) return real;
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The folder this program is in, from the kernel (never from the environment); "" when
// it cannot be read.
std::string program_folder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  const std::string p(path, static_cast<std::size_t>(n));
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? "" : p.substr(0, slash == 0 ? 1 : slash);
}

std::string parent_of(const std::string& folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// Why the folders from the module's (`folder_fd`, at `folder`) upwards may hold another
// user's code, up to and with the first that is root's: what a root-owned folder that
// no one else may write holds was put there by root. "" when none may.
std::string untrusted_folders(int folder_fd, std::string folder, const struct stat& file) {
  const uid_t player = geteuid();
  struct stat below = file;
  Fd current(dup(folder_fd));
  for (;;) {
    struct stat here;
    if (current.fd < 0 || fstat(current.fd, &here) != 0)
      return "the folder " + folder + " of the X11 module cannot be looked at: " + errno_text(errno);
    if (std::string why = untrusted_folder(here, below, player, group_is_owners_own); !why.empty())
      return "the folder " + folder + " of the X11 module " + why;
    if (here.st_uid == 0) return {};
    Fd parent(openat(current.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat up;
    if (parent.fd < 0 || fstat(parent.fd, &up) != 0)
      return "the folder above " + folder + " of the X11 module cannot be looked at: " + errno_text(errno);
    if (up.st_dev == here.st_dev && up.st_ino == here.st_ino) return {};  // the root folder
    std::swap(current.fd, parent.fd);
    below = here;
    folder = parent_of(folder);
  }
}

// The whole file at `fd`, of `size` bytes, into `bytes`; false (errno set) when it
// cannot be read.
bool contents(int fd, off_t size, std::vector<unsigned char>& bytes) {
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;  // shorter than fstat said
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Loads the module at `path` once it is known to be this build's and no other user's;
// the reason otherwise. The file is opened first and loaded through its descriptor, so
// that the file checked is the file loaded.
std::string load(const std::string& path, core::Backend*& backend) {
  const std::string real = resolved(path);
  const std::string what = "the X11 module " + real;
  const std::size_t slash = real.rfind('/');
  const std::string folder = slash == 0 ? "/" : real.substr(0, slash);
  Fd folder_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.fd < 0) return what + " cannot be opened: " + errno_text(errno);
  // Without blocking on a FIFO or a device, and never through a link that appeared
  // since it was resolved.
  Fd file(openat(folder_fd.fd, real.c_str() + slash + 1,
                 O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (file.fd < 0) return what + " cannot be opened: " + errno_text(errno);
  struct stat st;
  if (fstat(file.fd, &st) != 0) return what + " cannot be looked at: " + errno_text(errno);
  if (std::string why = untrusted_file(st, geteuid(), group_is_owners_own); !why.empty())
    return what + " " + why;
  if (std::string why = untrusted_folders(folder_fd.fd, folder, st); !why.empty()) return why;

  // Loading runs the library's code: whose build it is, and that it has the entry
  // point, are read from the file before.
  if (st.st_size > MODULE_SIZE_LIMIT) return what + " is no module of this program (too large)";
  std::vector<unsigned char> bytes;
  if (!contents(file.fd, st.st_size, bytes)) return what + " cannot be read: " + errno_text(errno);
  const ModuleFacts facts = read_module_facts(bytes, X11_ENTRY);
  if (!facts.shared_library) return what + " is not a shared library of this system";
  if (!facts.stamp) return what + " is from another build (it carries no build stamp)";
  if (*facts.stamp != PELOCADES_X11_MODULE_STAMP)
    return what + " is from another build (" + *facts.stamp + "; this program is " +
           PELOCADES_X11_MODULE_STAMP + ")";
  if (!facts.has_entry) return what + " has no entry point " + X11_ENTRY;

  const std::string through = "/proc/self/fd/" + std::to_string(file.fd);
  void* module = dlopen(through.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    return "cannot load " + what + ": " + (why ? why : "the loader gives no reason");
  }
  using Entry = core::Backend* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(module, X11_ENTRY));
  if (!entry) return what + " has no entry point " + X11_ENTRY;
  backend = entry();
  if (!backend) return what + " gives no backend";
  return {};  // loaded for the rest of the process
}

// The module, from the first of its places where there is a file of its name; a
// backend that gives the reason when there is none or it may not be loaded.
core::Backend& x11_module() {
  const std::string folder = program_folder();
  if (folder.empty()) return without_window("the X11 module cannot be looked for: /proc/self/exe cannot be read");
  std::string tried;
  for (const std::string& place : {folder, resolved(folder + "/" + PELOCADES_X11_MODULE_FROM_PROGRAM)}) {
    const std::string path = (place == "/" ? "" : place) + "/" + X11_MODULE;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
      tried += (tried.empty() ? "" : " or ") + path;
      continue;
    }
    core::Backend* backend = nullptr;
    const std::string why = load(path, backend);
    return why.empty() ? *backend : without_window(why);
  }
  return without_window("the X11 module is missing (no " + tried + ")");
}

}  // namespace

// This window system's entry in the Linux backend's table (display_systems.h).
std::string x11_probe() { return probe_x_display(); }
core::Backend& x11_backend() { return x11_module(); }
