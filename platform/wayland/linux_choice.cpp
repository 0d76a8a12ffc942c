// The Linux backend's choice for this process: its environment and the real probes.
#include <dlfcn.h>

#include <cstdlib>

#include "backend_choice.h"
#include "wayland_backend.h"

namespace {

// Opens and closes the X display named by DISPLAY through the libX11 that SDL loads
// anyway; false when it cannot be reached.
bool x_display_usable() {
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  using Open = void* (*)(const char*);
  using Close = int (*)(void*);
  auto open = reinterpret_cast<Open>(dlsym(lib, "XOpenDisplay"));
  auto close = reinterpret_cast<Close>(dlsym(lib, "XCloseDisplay"));
  bool usable = false;
  if (open && close) {
    if (void* d = open(nullptr)) {
      usable = true;
      close(d);
    }
  }
  // Kept loaded: SDL uses the same library next, and libX11 does not unload cleanly.
  return usable;
}

}  // namespace

LinuxBackend choose_linux_backend() {
  const DisplayEnvironment env{std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                               std::getenv("SDL_VIDEODRIVER")};
  static bool connected = false;
  const LinuxBackend choice = choose_linux_backend(
      env, [] { return connected = wayland_backend::connect(); }, x_display_usable);
  if (choice == LinuxBackend::Wayland && !connected) wayland_backend::connect();
  if (choice == LinuxBackend::Sdl && connected) wayland_backend::disconnect();
  return choice;
}
