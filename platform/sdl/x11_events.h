// Whether the X connection under SDL's window may hold events, so that a refresh pass
// can leave SDL's event pump out when it certainly holds none. No X types here: the
// X headers' macros (KeyPress, ...) clash with the backend's names.
#pragma once

#include <SDL.h>

// The window's X display, or null when SDL does not run on X11.
void* x11_display_of(SDL_Window* window);

// True when Xlib has events queued or the connection's socket is readable.
bool x11_may_have_events(void* display);
