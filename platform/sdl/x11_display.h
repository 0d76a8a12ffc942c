// What the backend needs from the X server beyond what SDL offers: a visual SDL can
// draw in on displays whose default one it cannot (depth 30), a clear refusal where
// there is none (depth 8), an end of our own when the connection breaks, and the
// screen-saver timer. No X types here: the X headers' macros clash with the
// backend's names. SDL loads libX11 itself; these functions find it the same way,
// so nothing more is linked.
#pragma once

#include <string>

// The visual the game's window should use on the X display named by DISPLAY, as a
// hexadecimal id for SDL's SDL_VIDEO_X11_WINDOW_VISUALID hint; "" where the default
// visual will do (TrueColor of depth 15, 16 or 24). Sets `error` (and gives "") when
// the display has no TrueColor visual of 15 bits or more at all.
std::string x11_window_visual(std::string& error);

// From now on a broken X connection calls `on_lost` on whichever thread noticed it
// (the refresh thread: it makes every X call); `on_lost` must not return. Xlib's own
// handler would print two lines and call exit() from that thread, which destroys a
// joinable std::thread and aborts. Gives false when libX11 cannot be reached.
bool x11_on_connection_lost(void (*on_lost)());

// Restarts the X screen saver's idle timer on the given display (a Display*), as a
// key press would; flushed at once.
void x11_reset_screen_saver(void* display);
