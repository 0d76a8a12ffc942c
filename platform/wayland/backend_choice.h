// Which window system the Linux backend runs on: SDL on X11 where a usable X display
// is there (also where a Wayland compositor is too, as with XWayland), the native
// Wayland backend where only a compositor is. SDL's own Wayland driver is never used.
#pragma once

enum class LinuxBackend { Sdl, Wayland };

struct DisplayEnvironment {
  const char* display;          // DISPLAY
  const char* wayland_display;  // WAYLAND_DISPLAY
  const char* sdl_videodriver;  // SDL_VIDEODRIVER
};

// The choice, given the environment and two probes, each called only when it decides
// something: `wayland_usable` connects to the compositor (and keeps the connection),
// `x_usable` opens and closes the X display.
//   - SDL_VIDEODRIVER names a driver: "wayland" is the native backend, anything else
//     SDL's (the variable keeps the meaning it has for SDL).
//   - DISPLAY set: SDL, unless a compositor answers and the X display does not.
//   - DISPLAY unset: Wayland when a compositor answers or WAYLAND_DISPLAY names one
//     (which then gives the error); else SDL, which gives its own.
LinuxBackend choose_linux_backend(const DisplayEnvironment& env, bool (*wayland_usable)(),
                                  bool (*x_usable)());

// The choice for this process, from its environment, with the real probes.
LinuxBackend choose_linux_backend();
