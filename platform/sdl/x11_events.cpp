// The two looks at the X connection that let a refresh pass skip an empty event pump.
// Both are macros over Xlib's Display record, so nothing more is linked: SDL loads
// libX11 itself.
#include "x11_events.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11) && defined(__unix__)

#include <poll.h>

void* x11_display_of(SDL_Window* window) {
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (SDL_GetWindowWMInfo(window, &wm) && wm.subsystem == SDL_SYSWM_X11) return wm.info.x11.display;
  return nullptr;
}

bool x11_may_have_events(void* display) {
  Display* d = static_cast<Display*>(display);
  if (QLength(d) > 0) return true;
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  return poll(&p, 1, 0) != 0;
}

#else

void* x11_display_of(SDL_Window*) { return nullptr; }
bool x11_may_have_events(void*) { return true; }

#endif
