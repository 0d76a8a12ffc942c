// The Linux backend: SDL on X11 or the native Wayland backend, chosen for this process
// from its environment with the real probes. The SDL backend is a module of its own
// (pelocades-x11.so), loaded only when X11 is chosen.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "backend.h"
#include "backend_choice.h"
#include "posix_backend.h"
#include "wayland_backend.h"
#include "xlib.h"  // the table of libX11 calls, shared with the module

namespace {

// Opens and closes the X display named by DISPLAY through libX11, loaded for it; false
// when it cannot be reached.
bool x_display_usable() {
  const Xlib& x = xlib();
  if (!x.loaded) return false;
  Display* d = x.open_display(nullptr);
  if (!d) return false;
  x.close_display(d);
  return true;
}

constexpr const char* kX11Module = "pelocades-x11.so";

// The folder this program is in, from the kernel (never from the environment), with
// its final '/'; "" when it cannot be read.
std::string program_folder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  const std::string p(path, static_cast<std::size_t>(n));
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? "" : p.substr(0, slash + 1);
}

// Where the X11 module is not to be had: the program stops at open_screen with the
// one-line error, as when no window can be opened.
class WithoutX11 final : public PosixBackend {
 public:
  explicit WithoutX11(std::string reason) : reason_(std::move(reason)) {}
  std::string open_window() override { return reason_; }
  void close_window() override {}
  void handle_messages() override {}
  void present_rows(const std::uint8_t (*)[SCREEN_WIDTH], const int*, int) override {}

 private:
  std::string reason_;
};

// Loads the module from beside the program (a build folder) or from where the install
// puts it, relative to the program's folder; once loaded it stays for the process.
core::Backend& x11_backend() {
  const std::string folder = program_folder();
  std::string tried;
  for (const std::string& candidate :
       {folder + kX11Module, folder + PELOCADES_X11_MODULE_FROM_PROGRAM "/" + kX11Module}) {
    if (folder.empty() || access(candidate.c_str(), F_OK) != 0) {
      tried += (tried.empty() ? "" : " or ") + candidate;
      continue;
    }
    void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Entry = core::Backend* (*)();
    Entry entry = module ? reinterpret_cast<Entry>(dlsym(module, "pelocades_x11_backend")) : nullptr;
    if (!entry) {
      const char* why = dlerror();
      static WithoutX11 broken("cannot load the X11 module: " + std::string(why ? why : candidate));
      return broken;
    }
    return *entry();
  }
  static WithoutX11 missing("the X11 module is missing (no " + tried + ")");
  return missing;
}

}  // namespace

// Chosen once, at the first call (init_platform), before any thread starts.
core::Backend& core::backend() {
  static core::Backend& chosen = []() -> core::Backend& {
    const DisplayEnvironment env{std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                 std::getenv("SDL_VIDEODRIVER")};
    static bool connected = false;
    const LinuxBackend choice = choose_linux_backend(
        env, [] { return connected = wayland_connect(); }, x_display_usable);
    if (choice == LinuxBackend::Sdl) {
      if (connected) wayland_disconnect();
      return x11_backend();
    }
    if (!connected) wayland_connect();  // for its error, if it fails
    return wayland_backend();
  }();
  return chosen;
}
