// The window's set-up on X11, and the screen saver.
#include "display.h"

#include "x11_display.h"

namespace {

bool driver_is(const char* name) {
  const char* d = SDL_GetCurrentVideoDriver();
  return d && SDL_strcasecmp(d, name) == 0;
}

}  // namespace

std::string prepare_display() {
  if (driver_is("x11")) {
    // SDL's pixel format for the screen's default visual: one it draws in (15, 16 or 24
    // bits) needs no look at the server's other visuals, which costs a connection.
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
      const int bits = static_cast<int>(SDL_BITSPERPIXEL(mode.format));
      if (bits == 15 || bits == 16 || bits == 24) return {};
    }
    std::string error;
    const std::string visual = x11_window_visual(error);
    if (!error.empty()) return error;
    if (!visual.empty()) SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, visual.c_str());
    return {};
  }
  // SDL's Wayland driver offers no plain window surface (only OpenGL ES through a
  // texture); Wayland is the native backend's, in the Linux build.
  if (driver_is("wayland")) return "SDL's Wayland driver is not used: this build runs on X11";
  return {};
}


void ScreenSaverPolicy::allow_by_default() { SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1"); }

void ScreenSaverPolicy::keys_held(bool held) {
  if (x_display_) {
    // On X11 a held key's auto-repeat counts as input, but a held key without
    // auto-repeat (turned off, or a server that does none) does not: restart the
    // saver's timer now and then while the hold lasts. SDL's own suspension of the
    // saver is not used, as it cannot be lifted reliably.
    const Uint64 now = SDL_GetTicks64();
    if (held && (!held_ || now - last_reset_ms_ >= 1000)) {
      x11_reset_screen_saver(x_display_);
      last_reset_ms_ = now;
    }
  } else if (held != held_) {
    // Elsewhere (SDL's other drivers, asked for by name) SDL's suspension is the way.
    if (held)
      SDL_DisableScreenSaver();
    else
      SDL_EnableScreenSaver();
  }
  held_ = held;
}
