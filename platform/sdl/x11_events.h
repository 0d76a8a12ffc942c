// The refresh thread's dealings with the X connection under SDL's window that SDL
// does not offer: whether the connection may hold events (so that a pass can leave an
// empty event pump out), the wait on the connection, and
// leaving out the pointer events SDL selects and the game never uses. No X types
// here: the X headers' macros (KeyPress, ...) clash with the backend's names.
#pragma once

#include <SDL.h>

#include <chrono>

#include "descriptor_wait.h"

// The window's X display, or null when SDL does not run on X11.
void* x11_display_of(SDL_Window* window);

// True when Xlib has events queued or the connection's socket is readable.
bool x11_may_have_events(void* display);

// Stops pointer motion, entering and leaving from reaching the program: the window's
// core event mask loses them, and so do the XInput 2 selections SDL made on the
// window and on the root window (raw motion and raw buttons anywhere on the screen).
// Keys, focus, exposure and the close button are unchanged. Does nothing off X11 or
// where the X libraries are not loaded.
void x11_leave_out_pointer(SDL_Window* window, void* display);

// The wait between refresh passes on X11: on the X connection and the wait's wake
// pipe, until a deadline (or at once when Xlib already holds events and `watch_input`).
// Gives true when the X connection has events: queued in Xlib, readable, or broken
// (the pump then meets the error).
bool x11_wait(DescriptorWait& wait, void* display, std::chrono::steady_clock::time_point deadline,
              bool watch_input);

// x11_may_have_events, without a look at the socket when the wait that just ended
// watched it and found nothing.
bool x11_may_have_events_after(DescriptorWait& wait, void* display);
