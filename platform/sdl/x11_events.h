// The refresh thread's dealings with the X connection under SDL's window that SDL
// does not offer: whether the connection may hold events (so that a pass can leave an
// empty event pump out), the wait on the connection, and
// leaving out the pointer events SDL selects and the game never uses. No X types
// here: the X headers' macros (KeyPress, ...) clash with the backend's names.
#pragma once

#include <SDL.h>

#include <chrono>

#include "descriptor_wait.h"
#include "keymap.h"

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

// Another client's grab of the keyboard (a password prompt, a screen locker, a
// global-hotkey tool). While it lasts the key events go to that client, and SDL, which
// ignores the focus changes that grabs cause, keeps every key as it was when the grab
// began: a key let go meanwhile would read as held until it is next pressed.
enum class X11Grab { NoChange, Began, Ended };
// What an SDL_SYSWMEVENT says about a grab: the window's focus leaving for a grab
// (FocusOut in mode NotifyGrab) or coming back when it ends (FocusIn, NotifyUngrab).
X11Grab x11_grab_change(const SDL_SysWMmsg* msg);

// The server's keycode of the key, or 0 when it is not known: Space and Esc by their
// keysyms; on a server with evdev's keycodes (the Linux input code + 8) every key.
int x11_keycode_of(void* display, core::Key key);

// The keyboard as the server has it now (XQueryKeymap, one round trip): one bit per
// keycode. False when it cannot be asked.
bool x11_query_keymap(void* display, unsigned char keys[32]);

// The wait between refresh passes on X11: on the X connection and the wait's wake
// pipe, until a deadline (or at once when Xlib already holds events and `watch_input`).
// Gives true when the X connection has events: queued in Xlib, readable, or broken
// (the pump then meets the error).
bool x11_wait(DescriptorWait& wait, void* display, std::chrono::steady_clock::time_point deadline,
              bool watch_input);

// x11_may_have_events, without a look at the socket when the wait that just ended
// watched it and found nothing.
bool x11_may_have_events_after(DescriptorWait& wait, void* display);
