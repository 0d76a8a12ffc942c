// The Linux backend: SDL on X11 or the native Wayland backend, chosen for this process
// from its environment with the real probes.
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

// The SDL backend (sdl_backend.cpp).
core::Backend& sdl_backend();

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
      return sdl_backend();
    }
    if (!connected) wayland_connect();  // for its error, if it fails
    return wayland_backend();
  }();
  return chosen;
}
