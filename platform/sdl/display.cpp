// The window's set-up on X11 and Wayland, and the screen saver.
#include "display.h"

#include "x11_display.h"

namespace {

// Set by prepare_display when the window's presenting path is an OpenGL ES context.
bool gl_window_ = false;

bool driver_is(const char* name) {
  const char* d = SDL_GetCurrentVideoDriver();
  return d && SDL_strcasecmp(d, name) == 0;
}

}  // namespace

bool on_wayland() { return driver_is("wayland"); }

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
  if (on_wayland()) {
    // SDL's Wayland driver has no window surface of its own: it offers one only
    // through a renderer and a streaming texture, which the hint set for X11 ("0")
    // forbids, leaving a window that never shows. OpenGL ES through EGL is what
    // Mesa gives every Wayland session, with a GPU or without (llvmpipe).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "opengles2");
    // The context that renderer asks for; a window made for it from the start is not
    // destroyed and made again when the renderer is set up (a second toplevel, and
    // its title bar drawn twice, on the way to the first frame). The variable of the
    // same name in the environment, when set, overrides the hint and is left alone.
    const char* renderer = SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    if (renderer && SDL_strcasecmp(renderer, "opengles2") == 0) {
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
      gl_window_ = true;
    }
  }
  return {};
}

Uint32 window_flags_for_driver() { return gl_window_ ? SDL_WINDOW_OPENGL : 0; }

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
    // Elsewhere (Wayland's idle inhibitor, the session's D-Bus screen saver) SDL's
    // suspension is the way.
    if (held)
      SDL_DisableScreenSaver();
    else
      SDL_EnableScreenSaver();
  }
  held_ = held;
}
