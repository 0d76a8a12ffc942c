// The Linux backend: SDL on X11 or the native Wayland backend, chosen for this process
// from its environment with the real probes.
#include <cstdlib>

#include "backend_choice.h"
#include "wayland_backend.h"
#include "xlib.h"  // the SDL backend's table of libX11 calls

namespace {

// Opens and closes the X display named by DISPLAY through the libX11 that SDL loads
// anyway; false when it cannot be reached.
bool x_display_usable() {
  const Xlib& x = xlib();
  if (!x.loaded) return false;
  Display* d = x.open_display(nullptr);
  if (!d) return false;
  x.close_display(d);
  return true;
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
