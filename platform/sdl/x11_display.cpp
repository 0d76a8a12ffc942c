// Visual choice, the broken-connection handler and the screen-saver timer over
// libX11, reached through the copy SDL has loaded (xlib.h).
#include "x11_display.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11) && defined(__unix__)

#include <unistd.h>

#include <cstdio>

#include "xlib.h"

namespace {

// SDL draws in TrueColor visuals of 15, 16, 24 and 32 bits per pixel, but takes a
// depth-30 visual (10 bits a channel) for a 30-bit pixel format it does not have.
bool sdl_can_draw(const XVisualInfo& v) {
  return v.c_class == TrueColor && (v.depth == 15 || v.depth == 16 || v.depth == 24);
}

void (*lost_handler)() = nullptr;

extern "C" int on_io_error(Display*) {
  if (lost_handler) lost_handler();
  _exit(1);  // not reached: the handler ends the process
}

}  // namespace

std::string x11_window_visual(std::string& error) {
  const Xlib& x = xlib();
  if (!x.loaded) return {};
  Display* d = x.open_display(nullptr);
  if (!d) return {};  // SDL has just connected; let its own window creation report it
  const int screen = DefaultScreen(d);
  XVisualInfo want{};
  want.screen = screen;
  want.visualid = DefaultVisual(d, screen)->visualid;
  int n = 0;
  std::string chosen;
  XVisualInfo* def = x.get_visual_info(d, VisualScreenMask | VisualIDMask, &want, &n);
  const bool default_ok = def && n > 0 && sdl_can_draw(def[0]);
  const int default_depth = def && n > 0 ? def[0].depth : DefaultDepth(d, screen);
  if (def) x.free(def);
  if (!default_ok) {
    // Another TrueColor visual: 24 bits, else 32 (what a depth-30 server offers), else
    // 16 or 15. Each channel then holds the palette's 8 bits exactly from 24 up.
    XVisualInfo* all = x.get_visual_info(d, VisualScreenMask, &want, &n);
    const XVisualInfo* best = nullptr;
    auto rank = [](const XVisualInfo& v) {
      if (v.c_class != TrueColor) return 0;
      switch (v.depth) {
        case 24: return 4;
        case 32: return 3;
        case 16: return 2;
        case 15: return 1;
        default: return 0;
      }
    };
    for (int i = 0; i < n; ++i)
      if (rank(all[i]) > 0 && (!best || rank(all[i]) > rank(*best))) best = &all[i];
    if (best) {
      char id[32];
      std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(best->visualid));
      chosen = id;
    } else {
      error = "the display's colour depth (" + std::to_string(default_depth) +
              " bits) is not supported: a true-colour visual of 15 bits or more is needed";
    }
    if (all) x.free(all);
  }
  x.close_display(d);
  return chosen;
}

bool x11_on_connection_lost(void (*on_lost)()) {
  const Xlib& x = xlib();
  if (!x.loaded) return false;
  lost_handler = on_lost;
  x.set_io_error_handler(on_io_error);
  return true;
}

void x11_reset_screen_saver(void* display) {
  const Xlib& x = xlib();
  if (!x.loaded || !display) return;
  x.reset_screen_saver(static_cast<Display*>(display));
  x.flush(static_cast<Display*>(display));
}

#else

std::string x11_window_visual(std::string&) { return {}; }
bool x11_on_connection_lost(void (*)()) { return false; }
void x11_reset_screen_saver(void*) {}

#endif
