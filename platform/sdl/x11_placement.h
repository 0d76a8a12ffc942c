// What an X11 desktop tells about where the game's window may go: whether a window
// manager runs, its work area (the screen less its panels) and the frame it puts around
// the window, asked for before the window is mapped. The backend only asks; which scale
// and which place follow from the answers is the core's (core/scale.h). No X types
// here: the X headers' macros clash with the backend's names.
#pragma once

#include <SDL.h>

#include <chrono>

#include "scale.h"

struct X11Desktop {
  // A window manager that follows the desktop conventions (EWMH) runs: the root's
  // _NET_SUPPORTING_WM_CHECK names a window that names itself. Without one nothing else
  // here counts (a _NET_WORKAREA left behind by one that has gone is stale).
  bool window_manager = false;
  // It lists _NET_REQUEST_FRAME_EXTENTS in _NET_SUPPORTED: it tells an unmapped window
  // its frame when asked.
  bool tells_frame = false;
  // _NET_WORKAREA of the current desktop (_NET_CURRENT_DESKTOP, else the first), over
  // all monitors together; 0 x 0 when it gives none.
  core::Rect work_area{};
};

// Reads the above on the window's X display (a Display*).
X11Desktop x11_desktop(void* display);

// The X window of an SDL window, or 0 off X11.
unsigned long x11_window_of(SDL_Window* window);

// The window's _NET_FRAME_EXTENTS as its window manager last set it; false when it has
// set none (or a damaged one).
bool x11_frame_extents(void* display, unsigned long window, core::Frame& frame);

// Sends _NET_REQUEST_FRAME_EXTENTS for the (unmapped) window and waits at most `bound`
// for _NET_FRAME_EXTENTS to be set, on the connection's socket (the property change
// comes as an event, which is left in the queue for SDL). False when none came in time.
bool x11_ask_frame_extents(void* display, unsigned long window, std::chrono::milliseconds bound,
                           core::Frame& frame);

// Moves the unmapped window's top-left corner to (x, y), where the window manager will
// put its frame's corner when it maps the window (the default, north-west gravity).
// Unlike SDL's move, which waits for the window manager's answer, it only sends the
// request, which the manager takes before the mapping that follows it.
void x11_move_unmapped(void* display, unsigned long window, int x, int y);

// True when an X event SDL passes on (SDL_SYSWMEVENT) is a change of the window's
// _NET_FRAME_EXTENTS.
bool x11_is_frame_change(const SDL_SysWMmsg* msg, unsigned long window);
