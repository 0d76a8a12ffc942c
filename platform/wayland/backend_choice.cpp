// The Linux backend's choice between SDL on X11 and the native Wayland backend.
#include "backend_choice.h"

#include <strings.h>

namespace {

bool set(const char* v) { return v && *v; }

}  // namespace

LinuxBackend choose_linux_backend(const DisplayEnvironment& env, bool (*wayland_usable)(),
                                  bool (*x_usable)()) {
  if (set(env.sdl_videodriver))
    return strcasecmp(env.sdl_videodriver, "wayland") == 0 ? LinuxBackend::Wayland
                                                           : LinuxBackend::Sdl;
  if (set(env.display))
    return wayland_usable() && !x_usable() ? LinuxBackend::Wayland : LinuxBackend::Sdl;
  if (wayland_usable() || set(env.wayland_display)) return LinuxBackend::Wayland;
  return LinuxBackend::Sdl;
}
