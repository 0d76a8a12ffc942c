// The libX11 calls made outside SDL, by the X11 side (the SDL backend's looks at its X
// connection, the visual, the desktop's scale, the screen saver) and by the Linux
// backend's probe of the X display: one table, filled through dlopen of the soname SDL
// links (the same copy, once SDL is loaded), so that nothing more is linked. Each side
// that uses it compiles its own copy of the table.
#pragma once

#if defined(__unix__) && __has_include(<X11/Xlib.h>)

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

struct Xlib {
  bool loaded = false;  // every call below was found
  decltype(&XOpenDisplay) open_display = nullptr;
  decltype(&XCloseDisplay) close_display = nullptr;
  decltype(&XFree) free = nullptr;
  decltype(&XFlush) flush = nullptr;
  decltype(&XSync) sync = nullptr;
  decltype(&XGetVisualInfo) get_visual_info = nullptr;
  decltype(&XSetIOErrorHandler) set_io_error_handler = nullptr;
  decltype(&XSetErrorHandler) set_error_handler = nullptr;
  decltype(&XResetScreenSaver) reset_screen_saver = nullptr;
  decltype(&XInternAtom) intern_atom = nullptr;
  decltype(&XGetSelectionOwner) get_selection_owner = nullptr;
  decltype(&XGetWindowProperty) get_window_property = nullptr;
  decltype(&XGetWindowAttributes) get_window_attributes = nullptr;
  decltype(&XSelectInput) select_input = nullptr;
  decltype(&XKeysymToKeycode) keysym_to_keycode = nullptr;
  decltype(&XQueryKeymap) query_keymap = nullptr;
  decltype(&XResourceManagerString) resource_manager_string = nullptr;
  decltype(&XrmInitialize) rm_initialize = nullptr;
  decltype(&XrmGetStringDatabase) rm_get_string_database = nullptr;
  decltype(&XrmGetResource) rm_get_resource = nullptr;
  decltype(&XrmDestroyDatabase) rm_destroy_database = nullptr;
  // The window's place among the desktop's panels (x11_placement.cpp).
  decltype(&XSendEvent) send_event = nullptr;
  decltype(&XMoveWindow) move_window = nullptr;
};

// Loaded at the first call; loaded is false where libX11 or any of the calls is missing.
const Xlib& xlib();

// The XInput 2 calls, from libXi as SDL has loaded it: loaded is false where SDL has
// not (it then selects no XInput 2 events). Looked for at the first call, which must
// come after SDL has opened its window.
struct XInput2 {
  bool loaded = false;
  decltype(&XIGetSelectedEvents) get_selected_events = nullptr;
  decltype(&XISelectEvents) select_events = nullptr;
};
const XInput2& xinput2();

#endif
